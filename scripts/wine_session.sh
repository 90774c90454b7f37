#!/bin/sh
# Starts or stops a Wine session for running tunora.exe (the tests, the run
# command and the benchmarks each have one): a prefix of its own, a
# persistent wineserver and, when there is no display, an Xvfb screen large
# enough that Windows never clamps a window.
#   wine_session.sh <state-dir> start [--two-monitors] [keeper.exe] | keep <keeper.exe> | stop
# --two-monitors: the session gets a display of its own, even where there is
# one, with two monitors side by side (the primary on the left), each as
# large as the single screen: Xephyr screens joined by Xinerama, shown on an
# Xvfb screen.
# keeper.exe, when given, runs for the whole session (see tests/wine_session_keeper.c);
# start returns once it is up. keep starts it again in a started session
# whose keeper was ended, and returns once it is up.
set -eu
state_dir=$1
export WINEPREFIX="$state_dir/prefix" WINEDEBUG=-all

# start_x_server <name> <command...>: starts an X server that writes its
# display number to descriptor 3, and waits for it; the display is then in
# $state_dir/<name>.display and the process id in $state_dir/<name>.pid.
start_x_server() {
  name=$1
  shift
  rm -f "$state_dir/$name.number"
  "$@" -displayfd 3 -nolisten tcp 3>"$state_dir/$name.number" >"$state_dir/$name.log" 2>&1 &
  echo $! >"$state_dir/$name.pid"
  tries=0
  until [ -s "$state_dir/$name.number" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "$name did not start; see $state_dir/$name.log" >&2; exit 1; }
    sleep 0.1
  done
  echo ":$(cat "$state_dir/$name.number")" >"$state_dir/$name.display"
}

# prepare_template <folder> <two monitors: 1 or empty>: makes the prefix that
# every session starts from a copy of, once per Wine version, machine and
# version of this script: booting a prefix takes seconds, copying one takes a
# fraction of one.
prepare_template() {
  template=$1
  made_by=$(cksum <"$0")
  [ "$(cat "$template/ready" 2>/dev/null)" != "$made_by" ] || return 0
  rm -rf "$template"
  mkdir -p "$template/prefix"
  (
    export WINEPREFIX="$template/prefix"
    # A display of its own: the template is made the same with or without one.
    start_x_server template-xvfb Xvfb -screen 0 1024x768x24
    export DISPLAY="$(cat "$state_dir/template-xvfb.display")"
    wineserver -p >"$state_dir/wineserver.log" 2>&1
    # No Mono or Gecko: the host needs neither, and their installers would ask.
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >"$state_dir/wineboot.log" 2>&1
    # No HID or USB bus drivers: nothing run here uses a device, and their
    # driver process polls for devices as long as the session lasts.
    for driver in winebus.sys wineusb.sys; do
      wine reg add 'HKCU\Software\Wine\DllOverrides' /v $driver /d "" /f >/dev/null 2>&1
    done
    if [ -n "$2" ]; then
      # Wine takes the monitors from RandR, which sees one screen on Xephyr,
      # in preference to Xinerama.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null 2>&1
    fi
    wineserver -k
    timeout 60 wineserver -w
    kill "$(cat "$state_dir/template-xvfb.pid")"
  )
  echo "$made_by" >"$template/ready"
}

# copy_template <template>: the session's prefix, a copy of the template.
# The system's libraries, most of a prefix and never written to, are shared
# through hard links (the session's state folder is on the build folder's
# file system); everything else is copied, since Wine writes some files in
# place.
copy_template() {
  rm -rf "$state_dir/prefix"
  mkdir "$state_dir/prefix"
  tar -C "$1/prefix" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$state_dir/prefix" -xf -
  cp -al "$1/prefix/drive_c/windows/system32" "$state_dir/prefix/drive_c/windows/system32"
}

# start_keeper <keeper.exe>: runs the keeper, and returns once its window,
# and so the desktop, is up. Its output, Wine's errors included, goes to
# keeper.log, away from the caller's: a Wine program may leave a helper
# process behind that holds the caller's output open.
start_keeper() {
  rm -f "$state_dir/ready"
  # Named on Z:, the root, as winepath would, without a Wine program for it.
  [ "$(readlink "$WINEPREFIX/dosdevices/z:")" = / ] || {
    echo "the prefix's Z: is not the root; the keeper's ready file cannot be named" >&2
    exit 1
  }
  ready_path=$(cd "$state_dir" && pwd | sed 's|/|\\|g; s|^|Z:|; s|$|\\ready|')
  WINEDEBUG=fixme-all wine "$1" "$ready_path" </dev/null >"$state_dir/keeper.log" 2>&1 &
  keeper_pid=$!
  tries=0
  until [ -e "$state_dir/ready" ]; do
    if ! kill -0 $keeper_pid 2>/dev/null; then
      [ -e "$state_dir/ready" ] && break
      status=0
      wait $keeper_pid || status=$?
      echo "the session keeper ended with exit code $status before it was up; its output:" >&2
      cat "$state_dir/keeper.log" >&2
      exit 1
    fi
    tries=$((tries + 1))
    [ $tries -le 600 ] || {
      echo "the session keeper was not up after 60 s; its output:" >&2
      cat "$state_dir/keeper.log" >&2
      exit 1
    }
    sleep 0.1
  done
}

case $2 in
start)
  two_monitors="" keeper=${3:-}
  if [ "$keeper" = "--two-monitors" ]; then
    two_monitors=1 keeper=${4:-}
  fi
  mkdir -p "$state_dir"
  # The session ends with what started it (the ctest that runs a suite, a
  # script), however that ends; a test case's session ends with its case.
  # (A name of this start's own: the guard of a session ended just before
  # in the same folder may still be at work.)
  if [ -z "${TUNORA_TEST_OWNER:-}" ]; then
    export TUNORA_TEST_OWNER="$state_dir (started by $$)"
    setsid -f env -u TUNORA_TEST_OWNER python3 "$(dirname "$0")/case_guard.py" "$TUNORA_TEST_OWNER" $PPID \
      </dev/null >/dev/null 2>&1
  fi
  # One template per Wine (version, and the machine's or the ARM64 root's
  # that scripts/arm64-wine/ runs) and kind of display, under the build
  # folder, made by whichever session needs it first.
  wine_name=$(wine --version | tr -c "A-Za-z0-9.\n" -)
  case $(command -v wine) in */arm64-wine/wine) wine_name="$wine_name-arm64" ;; esac
  template="$(cd "$(dirname "$0")/.." && pwd)/build/wine-templates/$wine_name${two_monitors:+-two-monitors}"
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  prepare_template "$template" "$two_monitors"
  flock -u 9
  copy_template "$template"
  if [ -n "$two_monitors" ]; then
    start_x_server xvfb Xvfb -screen 0 5120x1600x24
    start_x_server xephyr env DISPLAY="$(cat "$state_dir/xvfb.display")" Xephyr +xinerama \
      -screen 2560x1600 -screen 2560x1600+2560+0 -no-host-grab
    cp "$state_dir/xephyr.display" "$state_dir/display"
  elif [ -n "${DISPLAY:-}" ]; then
    echo "$DISPLAY" >"$state_dir/display"
  else
    start_x_server xvfb Xvfb -screen 0 2560x1600x24
    cp "$state_dir/xvfb.display" "$state_dir/display"
  fi
  export DISPLAY="$(cat "$state_dir/display")"
  # One server for the whole run, so that each test starts fast.
  wineserver -p >"$state_dir/wineserver.log" 2>&1 ||
    { echo "the Wine server did not start; its output:" >&2; cat "$state_dir/wineserver.log" >&2; exit 1; }
  # The session is ready once the keeper's window, and so the desktop, is up.
  [ -z "$keeper" ] || start_keeper "$keeper"
  ;;
keep)
  export DISPLAY="$(cat "$state_dir/display")"
  start_keeper "$3"
  ;;
stop)
  # Until the server has ended: it outlives -k for a while, and a prefix
  # made next with the inode of this one, once removed, is served by it.
  wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
  for name in xephyr xvfb; do
    if [ -f "$state_dir/$name.pid" ]; then
      kill "$(cat "$state_dir/$name.pid")" 2>/dev/null || true
      rm -f "$state_dir/$name.pid"
    fi
  done
  ;;
*)
  echo "usage: $0 <state-dir> start [--two-monitors] [keeper.exe] | keep <keeper.exe> | stop" >&2
  exit 2
  ;;
esac
