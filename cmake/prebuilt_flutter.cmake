# Builds against an engine folder, as a Windows build machine has it
# (checked by build_settings.cmake):
#   <TUNORA_FLUTTER_DIR>/flutter_windows.dll      the engine library
#   <TUNORA_FLUTTER_DIR>/<plugin library>.dll     the twelve plugin libraries
#   <TUNORA_FLUTTER_DIR>/*.dll                    the libraries they need (the
#                                                 MSVC runtime, a plugin's own)
#   <TUNORA_FLUTTER_DIR>/data/                    the application files
# Each library tunora.exe imports may have its import library beside it
# (<name>.lib for MSVC, lib<name>.dll.a for mingw-w64); without one,
# mingw-w64 links the DLL itself. Every library of the folder and data/ are
# staged next to tunora.exe and installed with it.
# The Firebase core plugin kit, linked into tunora.exe, comes from outside too
# (TUNORA_FIREBASE_CORE_LIBRARIES): a release never carries its stand-in.

function(add_prebuilt_library name)
  set(dll ${TUNORA_FLUTTER_DIR}/${name}.dll)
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

add_prebuilt_library(flutter_windows)
target_include_directories(flutter_windows INTERFACE ${CMAKE_SOURCE_DIR}/flutter)
foreach(library IN LISTS TUNORA_PLUGIN_LIBRARIES)
  add_prebuilt_library(${library})
endforeach()

# Every library of the folder ships, whether tunora.exe imports it or one of
# the others does: each build stages the folder as it is then, and the
# install rules install what was staged (install.cmake).
add_custom_target(prebuilt_flutter_files ALL
  COMMAND ${CMAKE_COMMAND} -DENGINE_FOLDER=${TUNORA_FLUTTER_DIR} -DSTAGING_FOLDER=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
          -P ${CMAKE_CURRENT_LIST_DIR}/stage_engine_folder.cmake
  COMMENT "Staging the engine folder's libraries and application files"
  VERBATIM)

add_library(firebase_core_plugin INTERFACE IMPORTED GLOBAL)
set_target_properties(firebase_core_plugin PROPERTIES INTERFACE_LINK_LIBRARIES "${TUNORA_FIREBASE_CORE_LIBRARIES}")
