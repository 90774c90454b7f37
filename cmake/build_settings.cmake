# What a build is made from, read and checked before anything is built, so
# that a wrong setting stops the configuration at once and names what is
# wrong: the version, the engine (the stand-ins, or an engine folder), and
# that a build against the stand-ins is never signed.

# --- The version ---------------------------------------------------------------

# The one place the version is set. It feeds the executable's version record,
# the installers' names and entries, the MSI and the winget manifest.
set(TUNORA_VERSION 2.0.9+209 CACHE STRING
    "The version: <major>.<minor>.<patch>, with +<build number> or without (2.1.0, 2.1.0+5)")
# Windows Installer keeps major and minor below 256 and the patch below
# 65536, the next patch's too (the MSI's upgrade rules name it); the version
# record keeps every figure below 65536.
if(NOT TUNORA_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(\\+(0|[1-9][0-9]*))?$")
  set(version_figures_fit OFF)
elseif(CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65534
       OR CMAKE_MATCH_5 GREATER 65535)
  set(version_figures_fit OFF)
else()
  set(version_figures_fit ON)
endif()
if(NOT version_figures_fit)
  message(FATAL_ERROR
    "TUNORA_VERSION: \"${TUNORA_VERSION}\" is not <major>.<minor>.<patch> or <major>.<minor>.<patch>+<build number> "
    "(for example 2.1.0 or 2.1.0+5; major and minor up to 255, patch up to 65534, build number up to 65535)")
endif()
# Four figures, the build number last (0 without one), for project(VERSION).
if("${CMAKE_MATCH_5}" STREQUAL "")
  set(TUNORA_NUMERIC_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0)
else()
  set(TUNORA_NUMERIC_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_5})
endif()

# --- The engine ------------------------------------------------------------------

set(flutter_dir_help
    "Engine folder to build against: flutter_windows.dll, the plugin libraries, the libraries they need and data/; empty: the stand-ins")
set(TUNORA_FLUTTER_DIR "" CACHE PATH "${flutter_dir_help}")
set(TUNORA_FIREBASE_CORE_LIBRARIES "" CACHE STRING
    "With TUNORA_FLUTTER_DIR: the Firebase core plugin kit's libraries and the Firebase SDK libraries it needs, linked into tunora.exe")
if(TUNORA_FLUTTER_DIR)
  set(TUNORA_ENGINE "the engine folder ${TUNORA_FLUTTER_DIR}")
  set(TUNORA_STANDIN_BUILD OFF)
else()
  set(TUNORA_ENGINE "the stand-ins")
  set(TUNORA_STANDIN_BUILD ON)
  # In the version records of the executable and the installers.
  set(TUNORA_STANDIN_MARK "Stand-in engine and plugins: not for release")
endif()

# One build folder per engine: a folder that has held the stand-ins' outputs
# and test programs is never the one an engine folder's build is shipped
# from, nor the other way round. The refused setting is put back, so that the
# folder stays as it was.
set(previous_flutter_dir "${TUNORA_BUILT_AGAINST_FLUTTER_DIR}")
if(DEFINED CACHE{TUNORA_BUILT_AGAINST_FLUTTER_DIR} AND
   (previous_flutter_dir STREQUAL "") AND NOT (TUNORA_FLUTTER_DIR STREQUAL ""))
  set(TUNORA_FLUTTER_DIR "" CACHE PATH "${flutter_dir_help}" FORCE)
  message(FATAL_ERROR
    "${CMAKE_BINARY_DIR} builds against the stand-ins: a build against an engine folder has a build folder of its "
    "own (cmake --preset release-x64 -DTUNORA_FLUTTER_DIR=<folder>). This folder is left as it was.")
elseif(DEFINED CACHE{TUNORA_BUILT_AGAINST_FLUTTER_DIR} AND
       NOT (previous_flutter_dir STREQUAL "") AND (TUNORA_FLUTTER_DIR STREQUAL ""))
  set(TUNORA_FLUTTER_DIR "${previous_flutter_dir}" CACHE PATH "${flutter_dir_help}" FORCE)
  message(FATAL_ERROR
    "${CMAKE_BINARY_DIR} builds against the engine folder ${previous_flutter_dir}: the stand-ins build in a "
    "folder of their own (cmake --preset mingw-gcc). This folder is left as it was.")
endif()

# A release's build folder (the release-x64 preset's) is never one of the
# stand-ins.
option(TUNORA_ENGINE_FOLDER_REQUIRED "This build folder builds against an engine folder only" OFF)
if(TUNORA_ENGINE_FOLDER_REQUIRED AND NOT TUNORA_FLUTTER_DIR)
  message(FATAL_ERROR "${CMAKE_BINARY_DIR} builds against an engine folder only: give it, -DTUNORA_FLUTTER_DIR=<folder>")
endif()

# check_engine_folder(): the engine folder holds every library tunora.exe
# imports and the application files the engine is started with; what is
# missing is named all at once.
function(check_engine_folder)
  if(NOT IS_DIRECTORY "${TUNORA_FLUTTER_DIR}")
    message(FATAL_ERROR "TUNORA_FLUTTER_DIR: ${TUNORA_FLUTTER_DIR} not found")
  endif()
  set(missing)
  foreach(library flutter_windows ${TUNORA_PLUGIN_LIBRARIES})
    if(NOT EXISTS "${TUNORA_FLUTTER_DIR}/${library}.dll" OR IS_DIRECTORY "${TUNORA_FLUTTER_DIR}/${library}.dll")
      list(APPEND missing ${library}.dll)
    endif()
  endforeach()
  foreach(file data/app.so data/icudtl.dat)
    if(NOT EXISTS "${TUNORA_FLUTTER_DIR}/${file}" OR IS_DIRECTORY "${TUNORA_FLUTTER_DIR}/${file}")
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(NOT IS_DIRECTORY "${TUNORA_FLUTTER_DIR}/data/flutter_assets")
    list(APPEND missing data/flutter_assets/)
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "TUNORA_FLUTTER_DIR: ${TUNORA_FLUTTER_DIR} lacks ${missing}")
  endif()
endfunction()

if(TUNORA_FLUTTER_DIR)
  check_engine_folder()
  if(NOT TUNORA_FIREBASE_CORE_LIBRARIES)
    message(FATAL_ERROR
      "TUNORA_FLUTTER_DIR builds against the real engine, so it needs the real Firebase core plugin kit too: "
      "set TUNORA_FIREBASE_CORE_LIBRARIES to its libraries (and the Firebase SDK libraries it needs), "
      "separated by semicolons. The recording stand-in is built only without TUNORA_FLUTTER_DIR.")
  endif()
  set(missing)
  foreach(library IN LISTS TUNORA_FIREBASE_CORE_LIBRARIES)
    if(NOT EXISTS "${library}" OR IS_DIRECTORY "${library}")
      list(APPEND missing "${library}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "TUNORA_FIREBASE_CORE_LIBRARIES: not found: ${missing}")
  endif()
elseif(TUNORA_FIREBASE_CORE_LIBRARIES)
  message(FATAL_ERROR
    "TUNORA_FIREBASE_CORE_LIBRARIES is for a build against an engine folder: give TUNORA_FLUTTER_DIR too "
    "(a build against the stand-ins links the stand-in kit).")
endif()

# --- No signature on a stand-in build ---------------------------------------------

# A signature says who vouches for a release; a build against the recording
# stand-ins is never one. Every signing setting counts, whatever signs.
if(TUNORA_STANDIN_BUILD)
  get_cmake_property(cache_variables CACHE_VARIABLES)
  foreach(variable IN LISTS cache_variables)
    if(variable MATCHES "^TUNORA_SIGNING_" AND NOT "${${variable}}" STREQUAL "")
      message(FATAL_ERROR
        "${variable} is set, but this build is against the stand-ins, which are never signed: "
        "sign a build against an engine folder (TUNORA_FLUTTER_DIR).")
    endif()
  endforeach()
endif()

# Recorded once every setting has passed: the folder is now this engine's.
set(TUNORA_BUILT_AGAINST_FLUTTER_DIR "${TUNORA_FLUTTER_DIR}" CACHE INTERNAL
    "The engine folder of this build folder's last configuration; empty for the stand-ins")
