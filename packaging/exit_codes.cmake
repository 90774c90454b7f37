# Reads exit_codes.tsv, the one table of the installers' exit codes, into
# TUNORA_EXIT_CODES (the codes, in order) and, for each code,
# TUNORA_EXIT_<code>_NAME, _WINGET, _INTUNE and _MEANING, in the scope that
# includes it (each that needs the table does). Configuring again follows a
# change of the table.

set(TUNORA_EXIT_CODE_TABLE ${CMAKE_CURRENT_LIST_DIR}/exit_codes.tsv)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TUNORA_EXIT_CODE_TABLE})
# Semicolons (CMake's list separator) stand aside while the lines are split.
file(READ ${TUNORA_EXIT_CODE_TABLE} exit_code_table)
string(REPLACE ";" "<semicolon>" exit_code_table "${exit_code_table}")
string(REGEX MATCHALL "[^\n]+" exit_code_lines "${exit_code_table}")
set(TUNORA_EXIT_CODES)
foreach(line IN LISTS exit_code_lines)
  if(line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([A-Z_]+)\t([A-Za-z-]+)\t([a-z]+)\t([^\t]+)$")
    message(FATAL_ERROR "${TUNORA_EXIT_CODE_TABLE}: not code, name, winget response, Intune type and meaning: ${line}")
  endif()
  set(code ${CMAKE_MATCH_1})
  list(FIND TUNORA_EXIT_CODES ${code} earlier)
  if(NOT earlier EQUAL -1)
    message(FATAL_ERROR "${TUNORA_EXIT_CODE_TABLE}: code ${code} twice")
  endif()
  list(APPEND TUNORA_EXIT_CODES ${code})
  set(TUNORA_EXIT_${code}_NAME ${CMAKE_MATCH_2})
  set(TUNORA_EXIT_${code}_WINGET ${CMAKE_MATCH_3})
  set(TUNORA_EXIT_${code}_INTUNE ${CMAKE_MATCH_4})
  string(REPLACE "<semicolon>" ";" TUNORA_EXIT_${code}_MEANING "${CMAKE_MATCH_5}")
endforeach()
