# Stages an engine folder next to tunora.exe, as it ships: every library of
# the folder and data\ as the folder has them now. A library or an
# application file that the folder no longer has is removed: the staging
# folder holds nothing else (tunora.exe aside).
#   cmake -DENGINE_FOLDER=<folder> -DSTAGING_FOLDER=<folder> -P stage_engine_folder.cmake
cmake_minimum_required(VERSION 3.21)

file(GLOB engine_libraries LIST_DIRECTORIES false RELATIVE ${ENGINE_FOLDER} ${ENGINE_FOLDER}/*.dll
     ${ENGINE_FOLDER}/*.DLL)
file(GLOB staged_libraries LIST_DIRECTORIES false RELATIVE ${STAGING_FOLDER} ${STAGING_FOLDER}/*.dll
     ${STAGING_FOLDER}/*.DLL)
foreach(library IN LISTS staged_libraries)
  if(NOT library IN_LIST engine_libraries)
    file(REMOVE ${STAGING_FOLDER}/${library})
  endif()
endforeach()
foreach(library IN LISTS engine_libraries)
  file(COPY_FILE ${ENGINE_FOLDER}/${library} ${STAGING_FOLDER}/${library} ONLY_IF_DIFFERENT)
endforeach()
# The files a link in data\ (or data\ itself) leads to, not the link: the
# bundle is zipped and installed elsewhere, where the link would lead nowhere.
file(GLOB_RECURSE application_entries LIST_DIRECTORIES true FOLLOW_SYMLINKS RELATIVE ${ENGINE_FOLDER}/data
     ${ENGINE_FOLDER}/data/*)
file(REMOVE_RECURSE ${STAGING_FOLDER}/data)
file(MAKE_DIRECTORY ${STAGING_FOLDER}/data)
foreach(entry IN LISTS application_entries)
  if(IS_DIRECTORY ${ENGINE_FOLDER}/data/${entry})
    file(MAKE_DIRECTORY ${STAGING_FOLDER}/data/${entry})
  else()
    get_filename_component(folder ${STAGING_FOLDER}/data/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${ENGINE_FOLDER}/data/${entry} ${STAGING_FOLDER}/data/${entry})
  endif()
endforeach()
