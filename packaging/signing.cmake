# Signing is off unless one of three ways is configured:
#   a PEM key      TUNORA_SIGNING_CERTIFICATE, TUNORA_SIGNING_KEY; the key's
#                  password, if any, in TUNORA_SIGNING_PASSWORD at build time
#   a token or HSM TUNORA_SIGNING_CERTIFICATE, TUNORA_SIGNING_PKCS11_MODULE,
#                  TUNORA_SIGNING_PKCS11_KEY; the PIN in TUNORA_SIGNING_PIN at
#                  build time
#   a command      TUNORA_SIGNING_COMMAND, a signing service's client that
#                  signs the file whose path it is given last, in place
# TUNORA_SIGNING_TIMESTAMP_URL goes with the first two; a signing service
# timestamps by itself. The package step signs tunora.exe, both uninstallers
# as the setup's script builds them, the MSI's custom actions, the setup and
# the MSI, each through packaging/sign (sign.sh with the configured way), and
# nothing else signs: `cmake --install` needs no secret.
set(TUNORA_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PEM certificate (chain) of the signing key, with TUNORA_SIGNING_KEY or TUNORA_SIGNING_PKCS11_KEY")
set(TUNORA_SIGNING_KEY "" CACHE FILEPATH "PEM private key to sign with (its password in TUNORA_SIGNING_PASSWORD)")
set(TUNORA_SIGNING_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 module of the token or HSM that holds the signing key (its PIN in TUNORA_SIGNING_PIN)")
set(TUNORA_SIGNING_PKCS11_KEY "" CACHE STRING "pkcs11: URI of the signing key on the token or HSM")
set(TUNORA_SIGNING_COMMAND "" CACHE STRING
    "Signing service's client as a list (program;arguments...), run with the path of the file to sign in place last")
set(TUNORA_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 timestamp server for the PEM key or the token; empty: no timestamp")

function(refuse_signing message)
  message(FATAL_ERROR "Signing: ${message}")
endfunction()

foreach(secret PASSWORD PIN)
  if(DEFINED TUNORA_SIGNING_${secret})
    unset(TUNORA_SIGNING_${secret} CACHE)
    refuse_signing("TUNORA_SIGNING_${secret} is read from the environment at build time and never stored: "
                   "it was given at configure and has been removed from the cache again")
  endif()
endforeach()

set(signing_ways "")
if(TUNORA_SIGNING_KEY)
  list(APPEND signing_ways "a PEM key (TUNORA_SIGNING_KEY)")
endif()
if(TUNORA_SIGNING_PKCS11_MODULE OR TUNORA_SIGNING_PKCS11_KEY)
  list(APPEND signing_ways "a token (TUNORA_SIGNING_PKCS11_MODULE, TUNORA_SIGNING_PKCS11_KEY)")
endif()
if(TUNORA_SIGNING_COMMAND)
  list(APPEND signing_ways "a command (TUNORA_SIGNING_COMMAND)")
endif()
list(LENGTH signing_ways signing_way_count)
if(signing_way_count GREATER 1)
  list(JOIN signing_ways ", " signing_ways)
  refuse_signing("configure one way to sign, not ${signing_way_count}: ${signing_ways}; "
                 "set the others' variables empty")
endif()

# require_readable(<variable> <what>)
function(require_readable variable what)
  if(NOT IS_ABSOLUTE "${${variable}}" OR NOT EXISTS "${${variable}}" OR IS_DIRECTORY "${${variable}}")
    refuse_signing("${variable}: ${what} \"${${variable}}\" not found (an absolute path to a file)")
  endif()
endfunction()

# sh_word(<out> <word>): the word quoted for the generated script, so that
# it is neither split nor expanded. (A key's pkcs11: URI holds semicolons:
# the words are not kept in a CMake list.)
function(sh_word out_var word)
  string(REPLACE "'" "'\\''" word "${word}")
  set(${out_var} "'${word}'" PARENT_SCOPE)
endfunction()

# The words after the file's path in the call of sign.sh.
set(signing_words "")
function(add_signing_word word)
  sh_word(quoted "${word}")
  set(signing_words "${signing_words} ${quoted}" PARENT_SCOPE)
endfunction()
if(TUNORA_SIGNING_KEY OR TUNORA_SIGNING_PKCS11_MODULE OR TUNORA_SIGNING_PKCS11_KEY)
  if(NOT TUNORA_SIGNING_CERTIFICATE)
    refuse_signing("TUNORA_SIGNING_CERTIFICATE is not set: the key's PEM certificate (chain) is needed to sign")
  endif()
  require_readable(TUNORA_SIGNING_CERTIFICATE "the certificate")
  if(TUNORA_SIGNING_KEY)
    require_readable(TUNORA_SIGNING_KEY "the key")
    add_signing_word(pem)
    add_signing_word("${TUNORA_SIGNING_CERTIFICATE}")
    add_signing_word("${TUNORA_SIGNING_KEY}")
  else()
    if(NOT TUNORA_SIGNING_PKCS11_MODULE OR NOT TUNORA_SIGNING_PKCS11_KEY)
      refuse_signing("a token needs both TUNORA_SIGNING_PKCS11_MODULE (its PKCS#11 module) and "
                     "TUNORA_SIGNING_PKCS11_KEY (the key's pkcs11: URI)")
    endif()
    require_readable(TUNORA_SIGNING_PKCS11_MODULE "the PKCS#11 module")
    if(NOT TUNORA_SIGNING_PKCS11_KEY MATCHES "^pkcs11:")
      refuse_signing("TUNORA_SIGNING_PKCS11_KEY is not a pkcs11: URI: \"${TUNORA_SIGNING_PKCS11_KEY}\"")
    endif()
    if(TUNORA_SIGNING_PKCS11_KEY MATCHES "[;?&]pin-(value|source)=")
      unset(TUNORA_SIGNING_PKCS11_KEY CACHE)
      refuse_signing("TUNORA_SIGNING_PKCS11_KEY holds the PIN, which is never stored: it has been removed "
                     "from the cache again; give the URI without it and TUNORA_SIGNING_PIN when building")
    endif()
    add_signing_word(pkcs11)
    add_signing_word("${TUNORA_SIGNING_CERTIFICATE}")
    add_signing_word("${TUNORA_SIGNING_PKCS11_MODULE}")
    add_signing_word("${TUNORA_SIGNING_PKCS11_KEY}")
  endif()
  if(TUNORA_SIGNING_TIMESTAMP_URL AND NOT TUNORA_SIGNING_TIMESTAMP_URL MATCHES "^https?://[^/]+")
    refuse_signing("TUNORA_SIGNING_TIMESTAMP_URL is not an http:// or https:// address: "
                   "\"${TUNORA_SIGNING_TIMESTAMP_URL}\"")
  endif()
  add_signing_word("${TUNORA_SIGNING_TIMESTAMP_URL}")
elseif(TUNORA_SIGNING_COMMAND)
  foreach(variable CERTIFICATE TIMESTAMP_URL)
    if(TUNORA_SIGNING_${variable})
      refuse_signing("TUNORA_SIGNING_${variable} does not go with TUNORA_SIGNING_COMMAND: "
                     "the signing service has its own certificate and timestamps by itself")
    endif()
  endforeach()
  list(GET TUNORA_SIGNING_COMMAND 0 signing_program)
  # Found now, so that a wrong name fails here rather than after a build.
  find_program(signing_program_path ${signing_program} NO_CACHE)
  if(NOT signing_program_path)
    refuse_signing("the program of TUNORA_SIGNING_COMMAND, \"${signing_program}\", not found")
  endif()
  add_signing_word(command)
  add_signing_word("${signing_program_path}")
  set(signing_program_arguments ${TUNORA_SIGNING_COMMAND})
  list(REMOVE_AT signing_program_arguments 0)
  foreach(argument IN LISTS signing_program_arguments)
    add_signing_word("${argument}")
  endforeach()
elseif(TUNORA_SIGNING_CERTIFICATE OR TUNORA_SIGNING_TIMESTAMP_URL)
  refuse_signing("TUNORA_SIGNING_CERTIFICATE and TUNORA_SIGNING_TIMESTAMP_URL need a key: "
                 "TUNORA_SIGNING_KEY, or TUNORA_SIGNING_PKCS11_MODULE and TUNORA_SIGNING_PKCS11_KEY")
endif()

# packaging/sign <file>: signs the file the configured way; there only when
# signing is configured.
set(TUNORA_SIGN ${CMAKE_BINARY_DIR}/packaging/sign)
file(REMOVE ${TUNORA_SIGN})
if(signing_words)
  sh_word(sign_script ${CMAKE_CURRENT_LIST_DIR}/sign.sh)
  file(CONFIGURE OUTPUT ${TUNORA_SIGN} CONTENT [[
#!/bin/sh
# Written by packaging/signing.cmake: signs the file given, in place, the way
# this build is configured to.
[ $# -eq 1 ] || { echo "usage: $0 <file>" >&2; exit 1; }
exec @sign_script@ "$1"@signing_words@
]] @ONLY)
  file(CHMOD ${TUNORA_SIGN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
  set(CPACK_TUNORA_SIGN ${TUNORA_SIGN})
  # makensis runs it on the setup and on the uninstaller inside it, and on
  # uninstall.exe, which the setup's script builds; it hands the command
  # line to a shell, in which only the build's own path is quoted here.
  set(nsis_sign "\"${TUNORA_SIGN}\" \"%1\"")
  set(nsis_signing "!finalize '${nsis_sign}' = 0\n!uninstfinalize '${nsis_sign}' = 0\n")
else()
  set(nsis_signing "; Not signed: no way to sign is configured (packaging/signing.cmake).\n")
endif()
# Included by the NSIS scripts: CPack would not carry the quotes of these
# commands through its configuration.
set(CPACK_TUNORA_NSIS_SIGNING ${CMAKE_BINARY_DIR}/packaging/signing.nsh)
file(WRITE ${CPACK_TUNORA_NSIS_SIGNING} "${nsis_signing}")
