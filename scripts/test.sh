#!/bin/sh
# Builds tunora.exe, its stand-ins and the tests, and runs the whole test
# suite under Wine. Installs what is missing on a Debian machine first.
#   scripts/test.sh [ctest arguments...]
set -eu
. "$(dirname "$0")/lib.sh"
install_missing_packages
cd "$repo_root"
step "Building (preset mingw-gcc)"
cmake --preset mingw-gcc >/dev/null
cmake --build --preset mingw-gcc >/dev/null
ctest --preset mingw-gcc "$@"
