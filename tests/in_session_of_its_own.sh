#!/bin/sh
# Runs one test case in a Wine session of its own (two monitors, as the
# suites' sessions have), started for it and stopped after it, so that the
# case waits for no other test: one that must have its suite to itself
# (RUN_SERIAL) then runs first, beside the other build being made, instead
# of last, alone, once every other test has ended.
#   in_session_of_its_own.sh <state-dir> <keeper.exe> <program.exe> <case>
set -eu
state_dir=$1 keeper=$2
shift 2
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
"$scripts/wine_session.sh" "$state_dir" start --two-monitors "$keeper"
trap '"$scripts/wine_session.sh" "$state_dir" stop' EXIT
"$(dirname "$0")/wine_run.sh" "$state_dir" "$@"
