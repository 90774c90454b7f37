#!/bin/sh
# The launch race of the test suite (reliability_test launch_race) at soak
# length, in a Wine session and Xvfb screen of its own: launches fired at
# random moments across running copies' start-up, life and shut-down, with
# closes among them. Prints what became of every launch and the hand-off
# latency.
#   bench/soak.sh [launches] [seed] [build-dir]
# launches defaults to 2000, seed to the suite's, build-dir to build/mingw-gcc
# (built with the mingw-gcc preset when missing).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
launches=${1:-2000}
seed=${2:-20261215}
build_dir=${3:-$repo/build/mingw-gcc}
session_dir=$build_dir/wine-soak

if [ ! -x "$build_dir/test-bin/reliability_test.exe" ]; then
  (cd "$repo" && cmake --preset mingw-gcc >/dev/null && cmake --build --preset mingw-gcc >/dev/null)
fi

trap '"$repo/scripts/wine_session.sh" "$session_dir" stop' EXIT
env -u DISPLAY "$repo/scripts/wine_session.sh" "$session_dir" start
echo "$launches launches, seed $seed; $(wine --version 2>/dev/null)"
TUNORA_RACE_LAUNCHES=$launches TUNORA_RACE_SEED=$seed \
  "$repo/tests/wine_run.sh" "$session_dir" "$build_dir/test-bin/reliability_test.exe" launch_race
