#!/bin/sh
# Builds tunora.exe, its stand-ins and the tests with mingw-w64 gcc and with
# clang (warnings are errors), runs the whole test suite of each build under
# Wine and the static analysis. Installs what is missing on a Debian machine
# first. The suites mostly wait on Wine, each build's in sessions of its own,
# so the clang build is made beside the gcc build's suite, and its suite and
# the analysis run beside it too.
#   scripts/test.sh [ctest arguments...]
set -eu
. "$(dirname "$0")/lib.sh"
install_missing_packages
cd "$repo_root"

step "Building (preset mingw-gcc)"
quietly cmake --preset mingw-gcc
quietly cmake --build --preset mingw-gcc
mkdir -p build
gcc_log=build/mingw-gcc.ctest.log clang_log=build/mingw-clang.ctest.log
step "Testing (preset mingw-gcc, its output in $gcc_log until it ends), building with clang beside it"
ctest --preset mingw-gcc "$@" >"$gcc_log" 2>&1 &
gcc_suite=$!
built=0
{ quietly cmake --preset mingw-clang && quietly cmake --build --preset mingw-clang; } || built=$?
clang_passed=0 analysed=0
if [ $built -eq 0 ]; then
  step "Testing (preset mingw-clang, its output in $clang_log until it ends) beside it, and the static analysis"
  ctest --preset mingw-clang "$@" >"$clang_log" 2>&1 &
  clang_suite=$!
  scripts/analyse.sh build/mingw-clang || analysed=$?
fi
gcc_passed=0
wait $gcc_suite || gcc_passed=$?
cat "$gcc_log"
[ $built -eq 0 ] || { step "The clang build failed"; exit 1; }
wait $clang_suite || clang_passed=$?
cat "$clang_log"
[ $analysed -eq 0 ] || step "The static analysis failed"
[ $gcc_passed -eq 0 ] && [ $clang_passed -eq 0 ] && [ $analysed -eq 0 ]
