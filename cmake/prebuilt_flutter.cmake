# Builds against a prebuilt engine folder, as a Windows build machine has it:
#   <TUNORA_FLUTTER_DIR>/flutter_windows.dll      the engine library
#   <TUNORA_FLUTTER_DIR>/<plugin library>.dll     the twelve plugin libraries
#   <TUNORA_FLUTTER_DIR>/data/                    the application files
# Each library may have its import library beside it (<name>.lib for MSVC,
# lib<name>.dll.a for mingw-w64); without one, mingw-w64 links the DLL itself.
# The libraries and data/ are staged next to tunora.exe.
# The Firebase core plugin kit, linked into tunora.exe, comes from outside too
# (TUNORA_FIREBASE_CORE_LIBRARIES): a release never carries its stand-in.

function(add_prebuilt_library name)
  set(dll ${TUNORA_FLUTTER_DIR}/${name}.dll)
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "TUNORA_FLUTTER_DIR: ${dll} is missing")
  endif()
  set(import_library ${dll})
  foreach(candidate ${TUNORA_FLUTTER_DIR}/${name}.lib ${TUNORA_FLUTTER_DIR}/${name}.dll.lib
                    ${TUNORA_FLUTTER_DIR}/lib${name}.dll.a)
    if(EXISTS ${candidate})
      set(import_library ${candidate})
    endif()
  endforeach()
  add_library(${name} SHARED IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${dll} IMPORTED_IMPLIB ${import_library})
endfunction()

if(NOT IS_DIRECTORY ${TUNORA_FLUTTER_DIR}/data)
  message(FATAL_ERROR "TUNORA_FLUTTER_DIR: ${TUNORA_FLUTTER_DIR}/data is missing")
endif()

add_prebuilt_library(flutter_windows)
target_include_directories(flutter_windows INTERFACE ${CMAKE_SOURCE_DIR}/flutter)
set(prebuilt_files ${TUNORA_FLUTTER_DIR}/flutter_windows.dll)
foreach(library IN LISTS TUNORA_PLUGIN_LIBRARIES)
  add_prebuilt_library(${library})
  list(APPEND prebuilt_files ${TUNORA_FLUTTER_DIR}/${library}.dll)
endforeach()

add_custom_target(prebuilt_flutter_files ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${prebuilt_files} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TUNORA_FLUTTER_DIR}/data
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data
  COMMENT "Staging the prebuilt engine, plugin libraries and application files"
  VERBATIM)

if(NOT TUNORA_FIREBASE_CORE_LIBRARIES)
  message(FATAL_ERROR
    "TUNORA_FLUTTER_DIR builds against the real engine, so it needs the real Firebase core plugin kit too: "
    "set TUNORA_FIREBASE_CORE_LIBRARIES to its libraries (and the Firebase SDK libraries it needs), "
    "separated by semicolons. The recording stand-in is built only without TUNORA_FLUTTER_DIR.")
endif()
foreach(library IN LISTS TUNORA_FIREBASE_CORE_LIBRARIES)
  if(NOT EXISTS ${library})
    message(FATAL_ERROR "TUNORA_FIREBASE_CORE_LIBRARIES: ${library} is missing")
  endif()
endforeach()
add_library(firebase_core_plugin INTERFACE IMPORTED GLOBAL)
set_target_properties(firebase_core_plugin PROPERTIES INTERFACE_LINK_LIBRARIES "${TUNORA_FIREBASE_CORE_LIBRARIES}")
