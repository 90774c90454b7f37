#!/bin/sh
# Builds tunora.exe and runs it under Wine from its build folder, with the
# files beside it that ship with it: a first copy that runs its message loop,
# then a later launch that hands over to it, then the first copy is closed.
# The application titles the window "Tunora" and shows it after its first
# frame (the stand-in one as the real one does, through its window-manager
# plugin); the later launch waits for that title, hands its arguments over
# and raises the window. Installs what is missing on a Debian machine first.
#   scripts/run.sh [--show] [--preset <preset>] [application arguments...]
# --show: waits until the window is on the screen and, without a display,
# writes a screenshot of the screen to build/run-session/.
# --preset: the build to run; mingw-gcc (the stand-ins) by default, or
# release-x64 once it is configured with its engine folder.
set -eu
. "$(dirname "$0")/lib.sh"
show="" preset=mingw-gcc
while [ $# -gt 0 ]; do
  case $1 in
  --show) show=1 && shift ;;
  --preset) preset=$2 && shift 2 ;;
  *) break ;;
  esac
done
install_missing_packages
cd "$repo_root"
step "Building (preset $preset)"
quietly cmake --preset "$preset"
quietly cmake --build --preset "$preset"
build_dir="$repo_root/build/$preset"
bin="$build_dir/bin"
engine_folder=$(sed -n 's/^TUNORA_FLUTTER_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
if [ -n "$engine_folder" ]; then
  echo "engine:      the engine folder $engine_folder ($bin)"
else
  echo "engine:      the stand-ins, which record every call ($bin)"
fi

session="$repo_root/build/run-session"
own_display=""
[ -n "${DISPLAY:-}" ] || own_display=1
start_wine_session "$session"
trap stop_wine_session EXIT INT TERM
# Wine draws the title bar and frame itself, as Windows does, rather than
# leaving them to an X window manager (Xvfb has none).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
calls="$session/calls.log"
rm -f "$calls"
TUNORA_STANDIN_LOG=$(winepath -w "$calls")
export TUNORA_STANDIN_LOG

export TUNORA_STANDIN_SHOW_WINDOW=1

calls_of() { grep "^$1 " "$calls" 2>/dev/null | cut -d' ' -f2 || true; }
window_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Tunora"'; }
close_first_copy() {
  wine taskkill /im tunora.exe >/dev/null 2>&1 || true
  set +e
  wait $first
  first_exit=$?
  set -e
  echo "first copy:  window closed, exit code $first_exit"
}

if [ -n "$engine_folder" ]; then
  # A real engine records nothing: what is seen is its window.
  wine "$bin/tunora.exe" "$@" &
  first=$!
  tries=0
  until window_shown; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || ! kill -0 $first 2>/dev/null; then
      step "The first copy did not show its window titled \"Tunora\" within 60 s"
      exit 1
    fi
    sleep 0.1
  done
  echo "first copy:  the application titled the window \"Tunora\" and showed it"
  set +e
  wine "$bin/tunora.exe" "$@"
  later_exit=$?
  set -e
  echo "later launch: exit code $later_exit (0: handed over to the running copy)"
  close_first_copy
  exit 0
fi

wine "$bin/tunora.exe" "$@" &
first=$!
tries=0
until grep -q " FlutterDesktopViewControllerForceRedraw " "$calls" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ] || ! kill -0 $first 2>/dev/null; then
    step "The first copy did not come up; calls so far:"; cat "$calls" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
first_pid=$(head -n1 "$calls" | cut -d' ' -f1)
echo "first copy:  engine started with arguments: $(grep -o 'argv=.*->' "$calls" | head -n1 | sed 's/ ->$//')"
echo "             $(calls_of "$first_pid" | grep -c RegisterWithRegistrar) plugins registered, window created hidden, message loop running"
if [ -n "$show" ]; then
  tries=0
  until window_shown; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { step "The window did not appear"; exit 1; }
    sleep 0.1
  done
  echo "             the application titled the window \"Tunora\" and showed it"
fi

set +e
wine "$bin/tunora.exe" "$@"
later_exit=$?
set -e
later_pid=$(cut -d' ' -f1 "$calls" | grep -v "^$first_pid\$" | head -n1 || true)
if [ -n "$later_pid" ] && calls_of "$later_pid" | grep -q DispatchToProtocolHandler; then
  echo "later launch: exit code $later_exit, handed over to the running copy's window and raised it"
  received=$(grep "^$first_pid ApplicationReceivedCommandLine" "$calls" |
    sed 's/.*command_line="//; s/"$//; s/\\x22/"/g; s/\\\\/\\/g')
  printf '             the running copy received its command line: %s\n' "$received"
else
  echo "later launch: exit code $later_exit, found no running copy's window titled \"Tunora\" to hand over to"
fi
echo "             (no engine, no window of its own)"
if [ -n "$show" ] && [ -n "$own_display" ]; then
  sleep 0.5  # lets the raised window repaint
  import -window root "$session/screenshot.png"
  echo "screenshot:  $session/screenshot.png"
fi

close_first_copy
