#!/bin/sh
# Builds tunora.exe, its stand-ins and the tests with mingw-w64 gcc and with
# clang, and for Windows on ARM64 with the pinned Zig (warnings are errors),
# runs the whole test suite of each x64 build under Wine, the ARM64 build's
# cases under the ARM64 root's Wine (made once per machine, a few minutes),
# and the static analysis. Installs what is missing on a Debian machine
# first. The work is bound by the processor: the builds come first (the
# gcc build's suite installs the ARM64 setup), then the three suites run
# side by side, each build's in sessions of its own, and the analysis takes
# what they leave.
#   scripts/test.sh [ctest arguments...]
set -eu
. "$(dirname "$0")/lib.sh"
install_missing_packages
cd "$repo_root"

step "Building (preset mingw-gcc)"
quietly cmake --preset mingw-gcc
quietly cmake --build --preset mingw-gcc
step "Building (presets zig-arm64, with its setup, and mingw-clang)"
quietly cmake --preset zig-arm64
quietly cmake --build --preset zig-arm64
quietly env SOURCE_DATE_EPOCH=1765000000 cmake --build build/zig-arm64 --target package
quietly cmake --preset mingw-clang
quietly cmake --build --preset mingw-clang
mkdir -p build
gcc_log=build/mingw-gcc.ctest.log clang_log=build/mingw-clang.ctest.log arm64_log=build/zig-arm64.ctest.log
step "Testing (presets mingw-gcc, mingw-clang and zig-arm64, their output in $gcc_log, $clang_log and $arm64_log until they end), and the static analysis beside them"
ctest --preset mingw-gcc "$@" >"$gcc_log" 2>&1 &
gcc_suite=$!
ctest --preset mingw-clang "$@" >"$clang_log" 2>&1 &
clang_suite=$!
ctest --preset zig-arm64 "$@" >"$arm64_log" 2>&1 &
arm64_suite=$!
# The suites' cases wait on deadlines: the analysis yields to them, and
# then finishes with the whole machine.
analysed=0
nice -n 10 scripts/analyse.sh build/mingw-clang || analysed=$?
gcc_passed=0 clang_passed=0 arm64_passed=0
wait $gcc_suite || gcc_passed=$?
cat "$gcc_log"
wait $clang_suite || clang_passed=$?
cat "$clang_log"
wait $arm64_suite || arm64_passed=$?
cat "$arm64_log"
[ $analysed -eq 0 ] || step "The static analysis failed"
[ $gcc_passed -eq 0 ] && [ $clang_passed -eq 0 ] && [ $arm64_passed -eq 0 ] && [ $analysed -eq 0 ]
