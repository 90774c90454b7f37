#!/bin/sh
# Builds the Release configuration with its installers and measures a silent
# update over a running Tunora (update_bench.cpp) under Wine, in a Wine
# session and Xvfb screen of their own.
#   bench/update.sh [build-dir] [runs]
# build-dir defaults to build-bench/ in the repository; runs to 11.
# The running copy keeps its window on WM_CLOSE, as Tunora in the tray does.
# Wine runs every process elevated: the setup's rights check is made to say
# no, as the packaging tests do, so that it starts Tunora again itself.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build-bench}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
runs=${2:-11}
session_dir=$build_dir/wine-update-bench

cmake -G Ninja -S "$repo" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTUNORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" --target update_bench -j"$(nproc)" >/dev/null
cmake --build "$build_dir" --target package -j"$(nproc)" >/dev/null
# A build against the stand-ins, which names its setup so.
setup=$(ls "$build_dir"/Tunora-*-x64-standin-setup.exe)

trap '"$repo/scripts/wine_session.sh" "$session_dir" stop' EXIT
env -u DISPLAY "$repo/scripts/wine_session.sh" "$session_dir" start
run() {
  env -u TUNORA_STANDIN_LOG TUNORA_STANDIN_SHOW_WINDOW=1 TUNORA_STANDIN_HANDLED=0x10=0 \
    TUNORA_SETUP_TEST_DENY_ADMIN=1 "$repo/tests/wine_run.sh" "$session_dir" "$@"
}
install_dir="$(run cmd /c echo %LOCALAPPDATA% | tr -d '\r')\\Programs\\Tunora"
echo "Release build in $build_dir; $(wine --version 2>/dev/null); $runs runs per side"
run "$build_dir/test-bin/update_bench.exe" "$(WINEPREFIX="$session_dir/prefix" winepath -w "$setup")" "$install_dir" "$runs"
