# CPack's External generator runs this on the staged install tree: it writes
# the Windows Installer source (tunora.wxs.in, with one component per file)
# and builds Tunora-<version>-x64.msi with wixl, then signs it when signing
# is set up (signing.cmake), and last writes the winget manifest of both
# installers (winget_manifest.cmake). With SOURCE_DATE_EPOCH the package is
# the same wherever the same commit is built.

# Component and file identifiers derive from the file's path, so that a file
# keeps its component across versions, as Windows Installer expects.
function(append_directory_xml out_var directory relative indent)
  set(xml "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${directory} ${directory}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(relative)
      set(path ${relative}/${entry})
    else()
      set(path ${entry})
    endif()
    string(MD5 id ${path})
    if(IS_DIRECTORY ${directory}/${entry})
      append_directory_xml(children ${directory}/${entry} ${path} "${indent}  ")
      string(APPEND xml "${indent}<Directory Id=\"d${id}\" Name=\"${entry}\">\n${children}${indent}</Directory>\n")
      continue()
    endif()
    string(UUID guid NAMESPACE ${CPACK_TUNORA_MSI_UPGRADE_CODE} NAME ${path} TYPE SHA1 UPPER)
    string(APPEND xml "${indent}<Component Id=\"c${id}\" Guid=\"${guid}\" Win64=\"yes\">\n")
    file(RELATIVE_PATH source ${CPACK_TOPLEVEL_DIRECTORY} ${directory}/${entry})
    string(APPEND xml "${indent}  <File Id=\"f${id}\" Source=\"${source}\" KeyPath=\"yes\"/>\n")
    string(APPEND xml "${indent}</Component>\n")
    file(SHA256 ${directory}/${entry} content_hash)
    string(APPEND TUNORA_MSI_CONTENT "${path} ${content_hash}\n")
    list(APPEND TUNORA_MSI_COMPONENTS c${id})
  endforeach()
  set(${out_var} "${xml}" PARENT_SCOPE)
  set(TUNORA_MSI_COMPONENTS ${TUNORA_MSI_COMPONENTS} PARENT_SCOPE)
  set(TUNORA_MSI_CONTENT "${TUNORA_MSI_CONTENT}" PARENT_SCOPE)
endfunction()

# little_endian(<out> <hex> <byte offset> <size>): the unsigned little-endian
# number at that offset of a file read as hexadecimal text.
function(little_endian out_var hex offset size)
  set(value 0)
  foreach(index RANGE 1 ${size})
    math(EXPR position "(${offset} + ${size} - ${index}) * 2")
    string(SUBSTRING "${hex}" ${position} 2 byte)
    math(EXPR value "(${value} << 8) + 0x${byte}")
  endforeach()
  set(${out_var} ${value} PARENT_SCOPE)
endfunction()

# set_summary_dates(<msi> <seconds since 1970>): wixl stamps the package's
# creation and last-saved dates (summary information) with the time it runs
# and has no way to give them, so they are overwritten in place.
function(set_summary_dates msi epoch)
  file(READ ${msi} hex HEX)
  # The summary information property set: its format identifier, then the
  # section's offset; the stream starts 28 bytes before the identifier.
  string(FIND "${hex}" "e0859ff2f94f6810ab9108002b27b3d9" found)
  math(EXPR found_odd "${found} % 2")
  if(found EQUAL -1 OR found_odd)
    message(FATAL_ERROR "${msi}: no summary information found")
  endif()
  math(EXPR stream "${found} / 2 - 28")
  math(EXPR offset_field "${stream} + 44")
  little_endian(section_offset "${hex}" ${offset_field} 4)
  math(EXPR section "${stream} + ${section_offset}")
  math(EXPR count_field "${section} + 4")
  little_endian(count "${hex}" ${count_field} 4)
  # FILETIME: 100-nanosecond steps since 1601.
  math(EXPR filetime "(${epoch} + 11644473600) * 10000000")
  set(octal_bytes "")
  foreach(index RANGE 0 7)
    math(EXPR byte "(${filetime} >> (${index} * 8)) & 255")
    math(EXPR digits "${byte} / 64 * 100 + ${byte} / 8 % 8 * 10 + ${byte} % 8")
    string(APPEND octal_bytes "\\${digits}")
  endforeach()
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last})
    math(EXPR entry "${section} + 8 + ${index} * 8")
    little_endian(property "${hex}" ${entry} 4)
    # PID_CREATE_DTM and PID_LASTSAVE_DTM.
    if(property EQUAL 12 OR property EQUAL 13)
      math(EXPR entry_offset "${entry} + 4")
      little_endian(value_offset "${hex}" ${entry_offset} 4)
      math(EXPR value "${section} + ${value_offset} + 4")
      execute_process(COMMAND sh -c "printf '${octal_bytes}' | dd of='${msi}' bs=1 seek=${value} conv=notrunc status=none"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  # The stream was taken to lie in one piece in the file: the package must
  # read back with the new dates.
  execute_process(COMMAND date -u -d @${epoch} "+%a %b %e %H:%M:%S %Y" OUTPUT_VARIABLE date
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC msiinfo suminfo ${msi} OUTPUT_VARIABLE summary
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT summary MATCHES "\nCreated: ${date}\nLast saved: ${date}\n")
    message(FATAL_ERROR "${msi}: its dates could not be set to ${date}:\n${summary}")
  endif()
endfunction()

set(TUNORA_MSI_COMPONENTS)
set(TUNORA_MSI_CONTENT "")
append_directory_xml(TUNORA_MSI_FILES ${CPACK_TEMPORARY_DIRECTORY} "" "          ")
# The package code names one package: derived from what it holds, so that
# the same build gives the same code and a different one another.
string(UUID TUNORA_MSI_PACKAGE_CODE NAMESPACE ${CPACK_TUNORA_MSI_UPGRADE_CODE}
       NAME "package ${CPACK_TUNORA_MSI_VERSION}\n${TUNORA_MSI_CONTENT}" TYPE SHA1 UPPER)
set(TUNORA_MSI_COMPONENT_REFS "")
foreach(component IN LISTS TUNORA_MSI_COMPONENTS)
  string(APPEND TUNORA_MSI_COMPONENT_REFS "      <ComponentRef Id=\"${component}\"/>\n")
endforeach()

# wixl takes sources relative to the folder of the .wxs only.
file(RELATIVE_PATH TUNORA_MSI_ICON ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_TUNORA_ICON})
# The custom actions' library, beside it, signed as the installers are.
file(COPY ${CPACK_TUNORA_MSI_ACTIONS} DESTINATION ${CPACK_TOPLEVEL_DIRECTORY})
get_filename_component(TUNORA_MSI_ACTIONS ${CPACK_TUNORA_MSI_ACTIONS} NAME)
if(CPACK_TUNORA_SIGN)
  execute_process(COMMAND ${CPACK_TUNORA_SIGN} ${CPACK_TOPLEVEL_DIRECTORY}/${TUNORA_MSI_ACTIONS} COMMAND_ERROR_IS_FATAL ANY)
endif()

set(msi_name ${CPACK_PACKAGE_FILE_NAME}.msi)
set(wxs ${CPACK_TOPLEVEL_DIRECTORY}/tunora.wxs)
configure_file(${CPACK_TUNORA_MSI_SOURCE} ${wxs} @ONLY)
execute_process(COMMAND wixl --arch x64 --output ${msi_name} ${wxs}
                WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
                COMMAND_ERROR_IS_FATAL ANY)
# wixl draws a new package code each time: the derived one replaces it (the
# summary's subject, author and template stay as the source gave them).
execute_process(COMMAND msibuild ${msi_name} -s "${CPACK_TUNORA_BUILD_DESCRIPTION}"
                        ${CPACK_PACKAGE_VENDOR} "x64;1033" "{${TUNORA_MSI_PACKAGE_CODE}}"
                WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
                COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set_summary_dates(${CPACK_TOPLEVEL_DIRECTORY}/${msi_name} $ENV{SOURCE_DATE_EPOCH})
endif()
if(CPACK_TUNORA_SIGN)
  execute_process(COMMAND ${CPACK_TUNORA_SIGN} ${CPACK_TOPLEVEL_DIRECTORY}/${msi_name} COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${CPACK_TOPLEVEL_DIRECTORY}/${msi_name})
include(${CMAKE_CURRENT_LIST_DIR}/winget_manifest.cmake)
