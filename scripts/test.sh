#!/bin/sh
# Builds tunora.exe, its stand-ins and the tests with mingw-w64 gcc and with
# clang, and for Windows on ARM64 with the pinned Zig (warnings are errors),
# runs the whole test suite of each x64 build under Wine, the ARM64 build's
# cases under the ARM64 root's Wine (made once per machine, a few minutes),
# and the static analysis. Installs what is missing on a Debian machine
# first. The ARM64 setup is made before the gcc build's suite, which installs
# it. The work is bound by the processor, so everything else runs beside the
# gcc build's suite: the ARM64 suite at once, the analysis (the longest
# single chain) as soon as the clang build is configured, then the clang
# build and its suite.
#   scripts/test.sh [ctest arguments...]
set -eu
. "$(dirname "$0")/lib.sh"
install_missing_packages
cd "$repo_root"

step "Building (preset mingw-gcc)"
quietly cmake --preset mingw-gcc
quietly cmake --build --preset mingw-gcc
step "Building (preset zig-arm64) and its setup"
quietly cmake --preset zig-arm64
quietly cmake --build --preset zig-arm64
quietly env SOURCE_DATE_EPOCH=1765000000 cmake --build build/zig-arm64 --target package
mkdir -p build
gcc_log=build/mingw-gcc.ctest.log clang_log=build/mingw-clang.ctest.log arm64_log=build/zig-arm64.ctest.log
step "Testing (presets mingw-gcc and zig-arm64, their output in $gcc_log and $arm64_log until they end), the static analysis and the clang build beside them"
ctest --preset mingw-gcc "$@" >"$gcc_log" 2>&1 &
gcc_suite=$!
ctest --preset zig-arm64 "$@" >"$arm64_log" 2>&1 &
arm64_suite=$!
# The analysis reads the clang build's compile commands, which its
# configuration writes. It and the clang build yield to the suites, whose
# cases wait on deadlines: the analysis takes what they leave and then
# finishes with the whole machine.
built=0 analysis=""
if quietly cmake --preset mingw-clang; then
  nice -n 10 scripts/analyse.sh build/mingw-clang &
  analysis=$!
  quietly nice -n 5 cmake --build --preset mingw-clang || built=$?
else
  built=1
fi
clang_passed=0
if [ $built -eq 0 ]; then
  step "Testing (preset mingw-clang, its output in $clang_log until it ends) beside them"
  ctest --preset mingw-clang "$@" >"$clang_log" 2>&1 || clang_passed=$?
fi
analysed=1
[ -z "$analysis" ] || { analysed=0; wait $analysis || analysed=$?; }
gcc_passed=0 arm64_passed=0
wait $gcc_suite || gcc_passed=$?
cat "$gcc_log"
wait $arm64_suite || arm64_passed=$?
cat "$arm64_log"
[ $built -eq 0 ] || { step "The clang build failed"; exit 1; }
cat "$clang_log"
[ $analysed -eq 0 ] || step "The static analysis failed"
[ $gcc_passed -eq 0 ] && [ $clang_passed -eq 0 ] && [ $arm64_passed -eq 0 ] && [ $analysed -eq 0 ]
