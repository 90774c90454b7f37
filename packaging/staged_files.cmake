# Run by CPack on the staged install tree, before each installer is built
# from it (CPACK_PRE_BUILD_SCRIPTS), so that the same commit gives the same
# installers wherever it is built.

# The package step signs tunora.exe, as each installer takes it: an install
# needs no secret (packaging/signing.cmake).
if(CPACK_TUNORA_SIGN)
  execute_process(COMMAND ${CPACK_TUNORA_SIGN} ${CPACK_TEMPORARY_DIRECTORY}/tunora.exe COMMAND_ERROR_IS_FATAL ANY)
endif()

# Both installers record each file's time: with SOURCE_DATE_EPOCH, every
# staged file gets that time instead of the time it was built or staged.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

# The NSIS setup's files in sorted order: its own recursive File takes them in
# the order of the file system's directory listing, which differs between
# folders and machines. tunora.exe goes last (INSTALL_HOST): until it is
# there, nothing starts from a mix of old and new files. Each write and
# removal is checked. The setup writes them into its staging folder
# ($StagingFolder) and moves them into the install folder once all are
# written; their number and total size are its room check's.
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false RELATIVE ${CPACK_TEMPORARY_DIRECTORY}
     ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT staged_files)
set(CPACK_NSIS_FULL_INSTALL "")
set(file_checks "")
# The uninstaller removes tunora.exe first: a folder that a removal leaves
# half done has no program to start.
set(file_removals "  !insertmacro CHECKED_REMOVAL \"$INSTDIR\\tunora.exe\"\n")
set(file_presence "")
set(file_missing "")
unset(out_path)
set(staged_bytes 0)
list(LENGTH staged_files staged_count)
foreach(file IN LISTS staged_files)
  file(SIZE ${CPACK_TEMPORARY_DIRECTORY}/${file} file_size)
  math(EXPR staged_bytes "${staged_bytes} + ${file_size}")
  string(REPLACE "/" "\\" windows_file ${file})
  string(APPEND file_checks "  Push \"\${FOLDER}\\${windows_file}\"\n  Call \${UN}RefuseIfFileInUse\n")
  string(APPEND file_presence "  IfFileExists \"\${FOLDER}\\${windows_file}\" +2\n  StrCpy \${OUT} 0\n")
  string(APPEND file_missing "  IfFileExists \"\${FOLDER}\\${windows_file}\" +2\n  StrCpy \${OUT} \"\${FOLDER}\\${windows_file}\"\n")
  if(file STREQUAL "tunora.exe")
    continue()
  endif()
  string(APPEND file_removals "  !insertmacro CHECKED_REMOVAL \"$INSTDIR\\${windows_file}\"\n")
  get_filename_component(directory ${file} DIRECTORY)
  if(NOT DEFINED out_path OR NOT directory STREQUAL out_path)
    set(out_path "${directory}")
    set(windows_path $StagingFolder)
    if(NOT directory STREQUAL "")
      string(REPLACE "/" "\\" windows_directory ${directory})
      string(APPEND windows_path "\\${windows_directory}")
    endif()
    string(APPEND CPACK_NSIS_FULL_INSTALL "  SetOutPath \"${windows_path}\"\n")
  endif()
  string(APPEND CPACK_NSIS_FULL_INSTALL "  !insertmacro CHECKED_FILE \"${CPACK_TEMPORARY_DIRECTORY}/${file}\"\n")
endforeach()
set(CPACK_TUNORA_NSIS_INSTALL_HOST
    "  SetOutPath \"$StagingFolder\"\n  !insertmacro CHECKED_FILE \"${CPACK_TEMPORARY_DIRECTORY}/tunora.exe\"\n")
# The same files, each checked before any is written or removed, each
# removed by the uninstaller, and all of them there or not: the folder Tunora
# may be started from again after a run that did not complete; and one
# that is missing, to name it.
set(CPACK_TUNORA_NSIS_FILE_CHECKS
    "!macro REFUSE_WHILE_INSTALLED_FILES_IN_USE UN FOLDER\n${file_checks}!macroend\n\
!macro INSTALL_WHOLE OUT FOLDER\n  StrCpy \${OUT} 1\n${file_presence}!macroend\n\
!macro MISSING_INSTALL_FILE OUT FOLDER\n  StrCpy \${OUT} \"\"\n${file_missing}!macroend")
set(CPACK_TUNORA_NSIS_REMOVE_FILES "${file_removals}")
set(CPACK_TUNORA_NSIS_STAGED_BYTES ${staged_bytes})
set(CPACK_TUNORA_NSIS_STAGED_COUNT ${staged_count})
