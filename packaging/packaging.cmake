# `cmake --build <build> --target package` turns the install rules
# (cmake/install.cmake) into the two installers, in the build folder:
#   Tunora-<version>-x64-setup.exe   NSIS, per-user by default (NSIS.template.in)
#   Tunora-<version>-x64.msi         Windows Installer, per-machine (msi.cmake, tunora.wxs.in)
# and, against the stand-ins, Tunora-<version>-x64-standin-setup.exe and
# Tunora-<version>-x64-standin.msi, whose version records say so too. The
# ARM64 build makes the one ARM64 installer, Tunora-<version>-arm64-setup.exe
# (-arm64-standin-setup.exe against the stand-ins): the x64 NSIS setup with
# the ARM64 files, for Windows on ARM64 only.
# Every version figure comes from TUNORA_VERSION (build_settings.cmake); the
# display version is the one of the executable's version record.
get_directory_property(TUNORA_DISPLAY_VERSION DIRECTORY ${CMAKE_SOURCE_DIR}/shell
                       DEFINITION TUNORA_DISPLAY_VERSION)

set(CPACK_PACKAGE_NAME Tunora)
set(CPACK_PACKAGE_VENDOR Tunora)
set(CPACK_PACKAGE_VERSION ${TUNORA_DISPLAY_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tunora)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  set(CPACK_TUNORA_ARCHITECTURE arm64)
else()
  set(CPACK_TUNORA_ARCHITECTURE x64)
endif()
if(TUNORA_STANDIN_BUILD)
  set(CPACK_PACKAGE_FILE_NAME Tunora-${TUNORA_DISPLAY_VERSION}-${CPACK_TUNORA_ARCHITECTURE}-standin)
  set(CPACK_TUNORA_STANDIN_MARK ${TUNORA_STANDIN_MARK})
  # The MSI's summary (its subject) and the winget manifest's header.
  set(CPACK_TUNORA_BUILD_DESCRIPTION "Tunora ${TUNORA_DISPLAY_VERSION}, ${TUNORA_STANDIN_MARK}")
else()
  set(CPACK_PACKAGE_FILE_NAME Tunora-${TUNORA_DISPLAY_VERSION}-${CPACK_TUNORA_ARCHITECTURE})
  set(CPACK_TUNORA_STANDIN_MARK "")
  set(CPACK_TUNORA_BUILD_DESCRIPTION "Tunora ${TUNORA_DISPLAY_VERSION}")
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# For the winget manifest (winget_manifest.cmake).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tunora VPN client")
set(CPACK_TUNORA_LICENSE Proprietary)
# Where a release's installers are downloaded from, given when a release is
# built; the default says that the build is not published (.invalid never
# resolves), so that every build writes a manifest that can be checked.
set(TUNORA_RELEASE_URL "https://unpublished-build.invalid/tunora/" CACHE STRING
    "https:// folder that the release's installers are downloaded from (the winget manifest's InstallerUrl)")
# The installers' names are appended to it: a query or a fragment would take
# them in, and a space or another character an address cannot hold would
# make no address at all.
if(NOT TUNORA_RELEASE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%!$&'()*+,;=:@/-]*)?$")
  message(FATAL_ERROR "TUNORA_RELEASE_URL is not an https:// address of a folder (no query, no fragment, "
                      "no space; other characters percent-encoded): \"${TUNORA_RELEASE_URL}\"")
endif()
set(CPACK_TUNORA_RELEASE_URL ${TUNORA_RELEASE_URL})
# The ARM64 build's setup of the same kind, which the x64 build's winget
# manifest lists too.
set(TUNORA_ARM64_BUILD ${CMAKE_SOURCE_DIR}/build/zig-arm64 CACHE PATH
    "ARM64 build whose setup the x64 build's winget manifest lists, when it has made it")
string(REPLACE "-x64" "-arm64" arm64_package_file_name ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_TUNORA_ARM64_SETUP ${TUNORA_ARM64_BUILD}/${arm64_package_file_name}-setup.exe)
# wixl makes no ARM64 package (its architectures are x86 and x64): the
# ARM64 build has the NSIS setup only.
if(CPACK_TUNORA_ARCHITECTURE STREQUAL "arm64")
  set(CPACK_GENERATOR NSIS)
else()
  set(CPACK_GENERATOR NSIS External)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/generator_options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/staged_files.cmake)

set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_NSIS_EXECUTABLE makensis)
set(CPACK_TUNORA_ICON ${CMAKE_SOURCE_DIR}/shell/resources/app_icon.ico)
set(CPACK_TUNORA_UNINSTALL_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/uninstall_launcher.nsi)
# installer_support.dll (installer_support/), the scripts' plugin. NSIS's
# stub is x64, and so must its plugin be: the ARM64 setup takes the x64
# build's.
if(CPACK_TUNORA_ARCHITECTURE STREQUAL "arm64")
  set(TUNORA_X64_BUILD ${CMAKE_SOURCE_DIR}/build/mingw-gcc CACHE PATH
      "x64 build whose installer_support.dll the ARM64 setup carries (built before the ARM64 package)")
  set(CPACK_TUNORA_NSIS_PLUGIN_DIR ${TUNORA_X64_BUILD}/packaging/nsis-plugins)
else()
  set(CPACK_TUNORA_NSIS_PLUGIN_DIR ${CMAKE_BINARY_DIR}/packaging/nsis-plugins)
endif()

set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
# CPack hands the variables named CPACK_* to the packaging scripts.
set(CPACK_TUNORA_MSI_VERSION ${PROJECT_VERSION})
# Never changes: Windows Installer finds the earlier versions it replaces by it,
# and the NSIS setup finds the MSI install by it.
set(CPACK_TUNORA_MSI_UPGRADE_CODE 6B1F3C52-8E0A-4D7B-9C41-2F5A7D9E1B63)
# One per version, derived rather than drawn, so that a build is reproducible.
string(UUID CPACK_TUNORA_MSI_PRODUCT_CODE NAMESPACE ${CPACK_TUNORA_MSI_UPGRADE_CODE}
       NAME "product ${PROJECT_VERSION}" TYPE SHA1 UPPER)
# Windows Installer compares the first three version fields only (Wine all
# four): every build of this version, whatever its build number, is below
# the next patch version, and a later version is at least that.
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(CPACK_TUNORA_MSI_NEXT_PATCH_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
set(CPACK_TUNORA_MSI_SOURCE ${CMAKE_CURRENT_LIST_DIR}/tunora.wxs.in)
# msi_actions.dll (installer_support/), the MSI's custom actions.
set(CPACK_TUNORA_MSI_ACTIONS ${CMAKE_BINARY_DIR}/packaging/msi-actions/msi_actions.dll)

include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

# The exit codes, from their one table: defined for both NSIS scripts, and
# each one's winget response for the manifest (winget_manifest.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/exit_codes.cmake)
set(nsis_exit_codes "; Generated from packaging/exit_codes.tsv.\n")
set(CPACK_TUNORA_WINGET_RETURN_CODES)
foreach(code IN LISTS TUNORA_EXIT_CODES)
  string(APPEND nsis_exit_codes "!define EXIT_${TUNORA_EXIT_${code}_NAME} ${code}\n")
  if(NOT code EQUAL 0)
    list(APPEND CPACK_TUNORA_WINGET_RETURN_CODES ${code}=${TUNORA_EXIT_${code}_WINGET})
  endif()
endforeach()
set(CPACK_TUNORA_NSIS_EXIT_CODES ${CMAKE_BINARY_DIR}/packaging/exit_codes.nsh)
file(WRITE ${CPACK_TUNORA_NSIS_EXIT_CODES} "${nsis_exit_codes}")

include(CPack)
