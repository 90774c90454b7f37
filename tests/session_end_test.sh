#!/bin/sh
# The user's session ends for real (wineboot --end-session, which sends
# WM_QUERYENDSESSION and WM_ENDSESSION to every window and then ends their
# processes): the running copy's engine is offered both messages and is
# released before its process is ended. The first copy, and no later launch,
# registers to be started again after an update, with no arguments: Wine's
# RegisterApplicationRestart does nothing but report that it was called, on
# the process's Unix standard error, so that report is what is read here.
#   session_end_test.sh <wine-session-dir> <bin-dir>
set -eu
session_dir=$1 bin_dir=$2
export WINEPREFIX="$session_dir/prefix" DISPLAY="$(cat "$session_dir/display")"
export WINEDEBUG=-all,fixme+process
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

calls="$work/calls.log"
TUNORA_STANDIN_LOG=$(winepath -w "$calls")
export TUNORA_STANDIN_LOG

# The first copy titles and shows its window after its first frame, as the
# application does; the later launch waits for that title.
TUNORA_STANDIN_SHOW_WINDOW=1 wine "$bin_dir/tunora.exe" 2>"$work/first.err" &
first=$!
tries=0
until grep -q " FlutterDesktopViewControllerForceRedraw " "$calls" 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -le 300 ] && kill -0 $first 2>/dev/null || fail "the first copy did not come up"
  sleep 0.1
done
first_pid=$(awk '$2 == "FlutterDesktopEngineCreate" { print $1; exit }' "$calls")

wine "$bin_dir/tunora.exe" tunora://connect 2>"$work/later.err" || fail "the later launch was not handed over"

timeout 60 wine wineboot --end-session || fail "wineboot --end-session failed"
tries=0
while kill -0 $first 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -le 100 ] || fail "the first copy still runs after the end of the session"
  sleep 0.1
done

# What the first copy's engine saw of the end: offers of the two messages,
# its window's destruction and its release, in this order.
ending=$(awk -v pid="$first_pid" '
  $1 != pid { next }
  $2 == "FlutterDesktopViewControllerHandleTopLevelWindowProc" {
    for (i = 3; i <= NF; ++i) { split($i, pair, "="); field[pair[1]] = pair[2] }
    if (field["message"] == "0x0011") print "offered WM_QUERYENDSESSION"
    else if (field["message"] == "0x0016") print "offered WM_ENDSESSION wparam=" field["wparam"]
    else if (field["message"] == "0x0002") print "offered WM_DESTROY"
    next
  }
  $2 == "FlutterDesktopViewControllerDestroy" { print $2 }' "$calls")
expected="offered WM_QUERYENDSESSION
offered WM_ENDSESSION wparam=0x1
offered WM_DESTROY
FlutterDesktopViewControllerDestroy"
[ "$ending" = "$expected" ] || fail "the end of the session, expected:
$expected
recorded:
$ending"

registrations=$(grep -c 'RegisterApplicationRestart ((null),3)$' "$work/first.err" || true)
[ "$registrations" -eq 1 ] || { cat "$work/first.err" >&2; fail "the first copy registered for restart $registrations times, expected once, with no arguments and not after a crash or a hang (flags 3)"; }
! grep -q RegisterApplicationRestart "$work/later.err" || fail "the later launch registered for restart"

# The end of the session ended every program with a window, the session's
# keeper among them: the tests after this one get it back.
"$(dirname "$0")/../scripts/wine_session.sh" "$session_dir" keep "$bin_dir/wine_session_keeper.exe" ||
  fail "the session keeper did not come back"
echo "the end of the session released the engine; one registration for restart, by the first copy"
