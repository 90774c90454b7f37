# CPack's External generator runs this on the staged install tree: it writes
# the Windows Installer source (tunora.wxs.in, with one component per file)
# and builds Tunora-<version>-x64.msi with wixl, then signs it when signing
# is set up (packaging.cmake).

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
    list(APPEND TUNORA_MSI_COMPONENTS c${id})
  endforeach()
  set(${out_var} "${xml}" PARENT_SCOPE)
  set(TUNORA_MSI_COMPONENTS ${TUNORA_MSI_COMPONENTS} PARENT_SCOPE)
endfunction()

set(TUNORA_MSI_COMPONENTS)
append_directory_xml(TUNORA_MSI_FILES ${CPACK_TEMPORARY_DIRECTORY} "" "          ")
set(TUNORA_MSI_COMPONENT_REFS "")
foreach(component IN LISTS TUNORA_MSI_COMPONENTS)
  string(APPEND TUNORA_MSI_COMPONENT_REFS "      <ComponentRef Id=\"${component}\"/>\n")
endforeach()

# wixl takes sources relative to the folder of the .wxs only.
file(RELATIVE_PATH TUNORA_MSI_ICON ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_TUNORA_ICON})

set(msi_name ${CPACK_PACKAGE_FILE_NAME}.msi)
set(wxs ${CPACK_TOPLEVEL_DIRECTORY}/tunora.wxs)
configure_file(${CPACK_TUNORA_MSI_SOURCE} ${wxs} @ONLY)
execute_process(COMMAND wixl --arch x64 --output ${msi_name} ${wxs}
                WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
                COMMAND_ERROR_IS_FATAL ANY)
if(CPACK_TUNORA_SIGNING_CERTIFICATE)
  execute_process(COMMAND ${CPACK_TUNORA_SIGN_SCRIPT} "${CPACK_TUNORA_SIGNING_CERTIFICATE}"
                          "${CPACK_TUNORA_SIGNING_KEY}" "${CPACK_TUNORA_SIGNING_TIMESTAMP_URL}"
                          ${CPACK_TOPLEVEL_DIRECTORY}/${msi_name}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${CPACK_TOPLEVEL_DIRECTORY}/${msi_name})
