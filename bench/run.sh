#!/bin/sh
# Builds the Release configuration with the benchmarks and runs them under
# Wine, in a Wine session and Xvfb screen of their own: the host against its
# floor, each figure as median (min–max) over the runs of each side.
#   bench/run.sh [--arm64] [build-dir] [runs]
# --arm64: the ARM64 build (the pinned Zig), host and floor alike, under the
# ARM64 root's Wine (scripts/arm64_root.sh), emulated by qemu-user.
# build-dir defaults to build-bench/ (build-bench-arm64/) in the repository;
# runs to 11.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=mingw-w64-x86_64.cmake strip=x86_64-w64-mingw32-strip default_build_dir=$repo/build-bench
if [ "${1:-}" = "--arm64" ]; then
  shift
  toolchain=zig-aarch64-windows.cmake strip=llvm-strip default_build_dir=$repo/build-bench-arm64
  "$repo/scripts/arm64_root.sh" prepare
  export PATH="$repo/scripts/arm64-wine:$PATH"
fi
build_dir=${1:-$default_build_dir}
# Wine wants absolute paths.
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
runs=${2:-11}
session_dir=$build_dir/wine-bench

cmake -G Ninja -S "$repo" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTUNORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" >/dev/null

# Our own screen and Wine prefix, whatever display the caller has.
trap '"$repo/scripts/wine_session.sh" "$session_dir" stop' EXIT
env -u DISPLAY "$repo/scripts/wine_session.sh" "$session_dir" start
run() { env -u TUNORA_STANDIN_LOG "$repo/tests/wine_run.sh" "$session_dir" "$@"; }

bin=$build_dir/test-bin
echo "Release build in $build_dir; $(wine --version 2>/dev/null)"
run "$bin/bench_driver.exe" "$runs"
run "$bin/dispatch_bench.exe" "$runs" 200000

# The size each would ship with.
stripped() {
  $strip -o "$build_dir/$1.stripped" "$bin/$1"
  awk -v bytes="$(stat -c %s "$build_dir/$1.stripped")" 'BEGIN { printf "%.3f", bytes / 1048576 }'
}
host_size=$(stripped tunora.exe)
floor_size=$(stripped tunora_floor.exe)
ratio=$(awk -v h="$host_size" -v f="$floor_size" 'BEGIN { printf "%.3f", h / f }')
echo "| 5. stripped release executable | MiB | $host_size | $floor_size | $ratio | $ratio |"
