#!/bin/sh
# Starts or stops a Wine session for running tunora.exe (the tests, the run
# command and the benchmarks each have one): a prefix of its own, a
# persistent wineserver and, when there is no display, an Xvfb screen large
# enough that Windows never clamps a window.
#   wine_session.sh <state-dir> start [keeper.exe] | stop
# keeper.exe, when given, runs for the whole session (see tests/wine_session_keeper.c).
set -eu
state_dir=$1
export WINEPREFIX="$state_dir/prefix" WINEDEBUG=-all

case $2 in
start)
  # wineserver needs the prefix folder to exist; wineboot fills it.
  mkdir -p "$state_dir/prefix"
  if [ -n "${DISPLAY:-}" ]; then
    echo "$DISPLAY" >"$state_dir/display"
  else
    rm -f "$state_dir/display.number"
    Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$state_dir/display.number" \
      >"$state_dir/xvfb.log" 2>&1 &
    echo $! >"$state_dir/xvfb.pid"
    tries=0
    until [ -s "$state_dir/display.number" ]; do
      tries=$((tries + 1))
      [ $tries -le 100 ] || { echo "Xvfb did not start; see $state_dir/xvfb.log" >&2; exit 1; }
      sleep 0.1
    done
    echo ":$(cat "$state_dir/display.number")" >"$state_dir/display"
  fi
  export DISPLAY="$(cat "$state_dir/display")"
  # One server for the whole run, so that each test starts fast.
  wineserver -p >"$state_dir/wineserver.log" 2>&1
  # No Mono or Gecko: the host needs neither, and their installers would ask.
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >"$state_dir/wineboot.log" 2>&1
  if [ -n "${3:-}" ]; then
    wine "$3" </dev/null >/dev/null 2>&1 &
  fi
  ;;
stop)
  wineserver -k 2>/dev/null || true
  if [ -f "$state_dir/xvfb.pid" ]; then
    kill "$(cat "$state_dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$state_dir/xvfb.pid"
  fi
  ;;
*)
  echo "usage: $0 <state-dir> start [keeper.exe] | stop" >&2
  exit 2
  ;;
esac
