#!/bin/sh
# Runs a Windows program in the tests' Wine session (see scripts/wine_session.sh).
#   wine_run.sh <state-dir> <program.exe> [arguments...]
set -eu
state_dir=$1
shift
export WINEPREFIX="$state_dir/prefix" WINEDEBUG=-all DISPLAY="$(cat "$state_dir/display")"
exec wine "$@"
