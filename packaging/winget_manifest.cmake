# Included by msi.cmake once the MSI is built and signed (CPack's External
# generator runs after the NSIS one, whose setup is then in place): writes
# the winget manifest of this build beside the installers, in winget/, in
# the multi-file form of manifest schema 1.28.0 (version, installer and
# default locale). Each installer's hash is the built file's; its address is
# the release's download folder (TUNORA_RELEASE_URL) followed by its name.
# The package's version is the four figures a.b.c.build: winget splits a
# version at its dots and compares the text after a part's number as text,
# so that the display version's "2.0.9+100" would sort before "2.0.9+99";
# each installer's Apps & features entry maps the version it shows to it.
set(winget_id Tunora.Tunora)
set(winget_folder ${CPACK_PACKAGE_DIRECTORY}/winget)
set(winget_setup ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-setup.exe)
set(winget_msi ${CPACK_TOPLEVEL_DIRECTORY}/${msi_name})
if(NOT EXISTS ${winget_setup})
  message(FATAL_ERROR "${winget_setup} is not built: the winget manifest needs both installers")
endif()
file(SHA256 ${winget_setup} setup_sha256)
file(SHA256 ${winget_msi} msi_sha256)
string(TOUPPER ${setup_sha256} setup_sha256)
string(TOUPPER ${msi_sha256} msi_sha256)
# percent_encode(<out> <text>): text as a part of an address: every byte but
# the unreserved ones (RFC 3986) as %XX; the version's "+" among them.
function(percent_encode out_var text)
  set(encoded "")
  string(LENGTH "${text}" length)
  math(EXPR last "${length} - 1")
  foreach(index RANGE 0 ${last})
    string(SUBSTRING "${text}" ${index} 1 character)
    if(character MATCHES "^[A-Za-z0-9._~-]$")
      string(APPEND encoded "${character}")
    else()
      string(HEX "${character}" hex)
      string(TOUPPER "${hex}" hex)
      string(APPEND encoded "%${hex}")
    endif()
  endforeach()
  set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()
get_filename_component(setup_name ${winget_setup} NAME)
percent_encode(setup_address_name ${setup_name})
percent_encode(msi_address_name ${msi_name})
set(release_url ${CPACK_TUNORA_RELEASE_URL})
if(NOT release_url MATCHES "/$")
  string(APPEND release_url "/")
endif()

set(header "# ${winget_id}: ${CPACK_TUNORA_BUILD_DESCRIPTION} (${CPACK_TUNORA_MSI_VERSION}), written by the build (packaging/winget_manifest.cmake).\n")
set(common "PackageIdentifier: ${winget_id}\nPackageVersion: ${CPACK_TUNORA_MSI_VERSION}\n")
set(footer "ManifestVersion: 1.28.0\n")

# The setup's codes: the MSI has Windows Installer's own.
set(return_codes "  ExpectedReturnCodes:\n")
foreach(pair IN LISTS CPACK_TUNORA_WINGET_RETURN_CODES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 code)
  list(GET pair 1 response)
  string(APPEND return_codes "  - InstallerReturnCode: ${code}\n    ReturnResponse: ${response}\n")
endforeach()
# Updates run over a running Tunora (it lives in the tray): they close it and
# start it again. The install folder's switch goes last, as NSIS needs it.
function(setup_installer out_var architecture address_name sha256 scope switch)
  set(entry "- Architecture: ${architecture}\n  InstallerType: nullsoft\n  Scope: ${scope}\n")
  string(APPEND entry "  InstallerUrl: ${release_url}${address_name}\n  InstallerSha256: ${sha256}\n")
  string(APPEND entry "  InstallerSwitches:\n    Silent: /S\n    SilentWithProgress: /S\n")
  string(APPEND entry "    InstallLocation: /D=<INSTALLPATH>\n    Log: /LOG=<LOGPATH>\n    Upgrade: /CloseTunora\n")
  if(switch)
    # winget runs it silent, and a silent per-machine setup without
    # administrator rights refuses (3) rather than asking: winget is to
    # elevate it.
    string(APPEND entry "    Custom: ${switch}\n  ElevationRequirement: elevationRequired\n")
  endif()
  string(APPEND entry "${return_codes}")
  # The name of the setup's Apps & features key, and what it shows.
  string(APPEND entry "  ProductCode: ${CPACK_PACKAGE_NAME}\n")
  string(APPEND entry "  AppsAndFeaturesEntries:\n  - DisplayName: ${CPACK_PACKAGE_NAME}\n")
  string(APPEND entry "    Publisher: ${CPACK_PACKAGE_VENDOR}\n    DisplayVersion: ${CPACK_PACKAGE_VERSION}\n")
  string(APPEND entry "    ProductCode: ${CPACK_PACKAGE_NAME}\n")
  set(${out_var} "${entry}" PARENT_SCOPE)
endfunction()
setup_installer(user_entry x64 ${setup_address_name} ${setup_sha256} user "")
setup_installer(machine_entry x64 ${setup_address_name} ${setup_sha256} machine /AllUsers)
# The ARM64 setup, made by the ARM64 build of these sources before this
# package (it carries this build's installer_support.dll): winget gives
# Windows on ARM64 its entries, and the other machines the x64 ones.
set(arm64_entries "")
if(EXISTS ${CPACK_TUNORA_ARM64_SETUP})
  file(SHA256 ${CPACK_TUNORA_ARM64_SETUP} arm64_sha256)
  string(TOUPPER ${arm64_sha256} arm64_sha256)
  get_filename_component(arm64_name ${CPACK_TUNORA_ARM64_SETUP} NAME)
  percent_encode(arm64_address_name ${arm64_name})
  setup_installer(arm64_user_entry arm64 ${arm64_address_name} ${arm64_sha256} user "")
  setup_installer(arm64_machine_entry arm64 ${arm64_address_name} ${arm64_sha256} machine /AllUsers)
  set(arm64_entries "${arm64_user_entry}${arm64_machine_entry}")
else()
  message(STATUS "No ${CPACK_TUNORA_ARM64_SETUP}: the winget manifest has the x64 installers only")
endif()
set(msi_product_code "{${CPACK_TUNORA_MSI_PRODUCT_CODE}}")
set(msi_entry "- Architecture: x64\n  InstallerType: msi\n  Scope: machine\n")
string(APPEND msi_entry "  InstallerUrl: ${release_url}${msi_address_name}\n  InstallerSha256: ${msi_sha256}\n")
string(APPEND msi_entry "  ElevationRequirement: elevationRequired\n  ProductCode: '${msi_product_code}'\n")
# Windows Installer shows the version without the build's "+": the
# package's own.
string(APPEND msi_entry "  AppsAndFeaturesEntries:\n  - DisplayName: ${CPACK_PACKAGE_NAME}\n")
string(APPEND msi_entry "    Publisher: ${CPACK_PACKAGE_VENDOR}\n    DisplayVersion: ${CPACK_TUNORA_MSI_VERSION}\n")
string(APPEND msi_entry "    ProductCode: '${msi_product_code}'\n    UpgradeCode: '{${CPACK_TUNORA_MSI_UPGRADE_CODE}}'\n")

file(MAKE_DIRECTORY ${winget_folder})
file(WRITE ${winget_folder}/${winget_id}.yaml
     "${header}${common}DefaultLocale: en-US\nManifestType: version\n${footer}")
file(WRITE ${winget_folder}/${winget_id}.installer.yaml
     "${header}${common}UpgradeBehavior: install\nInstallModes:\n- interactive\n- silent\n- silentWithProgress\n"
     "Protocols:\n- tunora\nInstallers:\n${user_entry}${machine_entry}${msi_entry}${arm64_entries}ManifestType: installer\n${footer}")
file(WRITE ${winget_folder}/${winget_id}.locale.en-US.yaml
     "${header}${common}PackageLocale: en-US\nPublisher: ${CPACK_PACKAGE_VENDOR}\nPackageName: ${CPACK_PACKAGE_NAME}\n"
     "License: ${CPACK_TUNORA_LICENSE}\nShortDescription: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n"
     "ManifestType: defaultLocale\n${footer}")
