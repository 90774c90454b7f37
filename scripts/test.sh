#!/bin/sh
# Builds tunora.exe, its stand-ins and the tests with mingw-w64 gcc and with
# clang (warnings are errors), runs the whole test suite of each build under
# Wine and the static analysis. Installs what is missing on a Debian machine
# first. The suites mostly wait on Wine, so they run side by side, each in
# Wine sessions of its own: the clang build, its suite and the analysis
# follow one another beside the gcc build's suite. Each suite's output is in
# build/<preset>.ctest.log until the end, then shown.
#   scripts/test.sh [ctest arguments...]
set -eu
. "$(dirname "$0")/lib.sh"
install_missing_packages
cd "$repo_root"
mkdir -p build

# run_suite <preset> [ctest arguments...]: starts the preset's suite in the
# background; its process id is then in $suite.
run_suite() {
  preset=$1
  shift
  step "Testing (preset $preset, its output in build/$preset.ctest.log until it ends)"
  ctest --preset "$preset" "$@" >"build/$preset.ctest.log" 2>&1 &
  suite=$!
}

step "Building (preset mingw-gcc)"
quietly cmake --preset mingw-gcc
quietly cmake --build --preset mingw-gcc
run_suite mingw-gcc "$@"
gcc_suite=$suite

step "Building (preset mingw-clang)"
built=0
{ quietly cmake --preset mingw-clang && quietly cmake --build --preset mingw-clang; } || built=$?
clang_suite=""
analysed=0
if [ $built -eq 0 ]; then
  run_suite mingw-clang "$@"
  clang_suite=$suite
  scripts/analyse.sh build/mingw-clang || analysed=$?
fi

gcc_passed=0
wait $gcc_suite || gcc_passed=$?
cat build/mingw-gcc.ctest.log
clang_passed=0
if [ -n "$clang_suite" ]; then
  wait $clang_suite || clang_passed=$?
  cat build/mingw-clang.ctest.log
fi
[ $built -eq 0 ] || step "The clang build failed"
[ $analysed -eq 0 ] || step "The static analysis failed"
[ $built -eq 0 ] && [ $gcc_passed -eq 0 ] && [ $clang_passed -eq 0 ] && [ $analysed -eq 0 ]
