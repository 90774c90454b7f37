#!/bin/sh
# Builds tunora.exe, its stand-ins and the tests with mingw-w64 gcc and runs
# the whole test suite under Wine; then builds everything again with clang
# (warnings are errors), runs the suite on that build, and runs the static
# analysis. Installs what is missing on a Debian machine first.
#   scripts/test.sh [ctest arguments...]
set -eu
. "$(dirname "$0")/lib.sh"
install_missing_packages
cd "$repo_root"
for preset in mingw-gcc mingw-clang; do
  step "Building and testing (preset $preset)"
  quietly cmake --preset $preset
  quietly cmake --build --preset $preset
  ctest --preset $preset "$@"
done
scripts/analyse.sh build/mingw-clang
