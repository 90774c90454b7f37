#!/bin/sh
# Builds the Release configuration with its installers and measures a silent
# update over a running Tunora (update_bench.cpp) under Wine, in a Wine
# session and Xvfb screen of their own.
#   bench/update.sh [build-dir] [runs]
# build-dir defaults to build-bench/ in the repository; runs to 11.
# The running copy keeps its window on WM_CLOSE, as Tunora in the tray does.
# Wine runs every process elevated: the setup's rights check is made to say
# no, as the packaging tests do, so that it starts Tunora again itself.
# Measured twice in the one session: on the bare screen, and under a window
# manager (Debian's openbox), as on every desktop: Wine's X11 driver waits
# for a window manager to acknowledge a window being withdrawn, and without
# one the close of the shown copy waits that out.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/lib.sh"
required_packages="$required_packages openbox"
install_missing_packages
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

window_manager=""
trap '[ -z "$window_manager" ] || kill "$window_manager" 2>/dev/null; "$repo/scripts/wine_session.sh" "$session_dir" stop' EXIT
env -u DISPLAY "$repo/scripts/wine_session.sh" "$session_dir" start
display=$(cat "$session_dir/display")
run() {
  env -u TUNORA_STANDIN_LOG TUNORA_STANDIN_SHOW_WINDOW=1 TUNORA_STANDIN_HANDLED=0x10=0 \
    TUNORA_SETUP_TEST_DENY_ADMIN=1 "$repo/tests/wine_run.sh" "$session_dir" "$@"
}
install_dir="$(run cmd /c echo %LOCALAPPDATA% | tr -d '\r')\\Programs\\Tunora"
setup_path=$(WINEPREFIX="$session_dir/prefix" winepath -w "$setup")
echo "Release build in $build_dir; $(wine --version 2>/dev/null); $runs runs per side"
echo
echo "Without a window manager (the bare Xvfb screen):"
run "$build_dir/test-bin/update_bench.exe" "$setup_path" "$install_dir" "$runs" | tee "$session_dir/bare.md"

# A window manager has taken the screen once the root window names its
# check window.
DISPLAY=$display openbox --sm-disable >"$session_dir/openbox.log" 2>&1 &
window_manager=$!
tries=0
until DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  [ $tries -le 100 ] && kill -0 $window_manager 2>/dev/null ||
    { cat "$session_dir/openbox.log" >&2; echo "openbox did not take the screen" >&2; exit 1; }
  sleep 0.1
done
echo
echo "Under a window manager ($(openbox --version | head -n 1)):"
run "$build_dir/test-bin/update_bench.exe" "$setup_path" "$install_dir" "$runs" | tee "$session_dir/managed.md"

echo
ratio() { sed -n 's/^| update \/ floor, medians (minima) | \([^ ]*\) .*/\1/p' "$1"; }
echo "| update / floor, medians | without a window manager | under openbox |"
echo "|---|---|---|"
echo "| | $(ratio "$session_dir/bare.md") | $(ratio "$session_dir/managed.md") |"
