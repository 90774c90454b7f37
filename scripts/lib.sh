# Shared by the scripts in this folder: installing what the build needs and
# a Wine session (prefix, server, display) for running tunora.exe.

repo_root=$(cd "$(dirname "$0")/.." && pwd)

# Packages of a Debian machine that the build, the tests and the demo use.
required_packages="cmake make g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 xvfb
  imagemagick x11-utils clang clang-tidy cppcheck clang-format"

step() { printf '%s\n' "$*" >&2; }

# Runs a command with its output kept aside, and shows the output only when
# the command fails.
quietly() {
  quiet_log=$(mktemp)
  if "$@" >"$quiet_log" 2>&1; then
    rm -f "$quiet_log"
  else
    status=$?
    cat "$quiet_log" >&2
    rm -f "$quiet_log"
    return $status
  fi
}

install_missing_packages() {
  missing=""
  for package in $required_packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo"
  step "Installing:$missing (a few minutes the first time)"
  $as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq $missing \
    >/tmp/tunora-apt.log 2>&1 || { cat /tmp/tunora-apt.log >&2; exit 1; }
}

# start_wine_session <state-dir>: exports WINEPREFIX and DISPLAY, starting
# Xvfb when there is no display; stop_wine_session undoes it.
start_wine_session() {
  session_dir=$1
  mkdir -p "$session_dir"
  export WINEPREFIX="$session_dir/prefix" WINEDEBUG=-all
  if [ -z "${DISPLAY:-}" ]; then
    rm -f "$session_dir/display.number"
    Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$session_dir/display.number" \
      >"$session_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    tries=0
    until [ -s "$session_dir/display.number" ]; do
      tries=$((tries + 1))
      [ $tries -le 100 ] || { step "Xvfb did not start; see $session_dir/xvfb.log"; exit 1; }
      sleep 0.1
    done
    export DISPLAY=":$(cat "$session_dir/display.number")"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    step "Creating the Wine prefix $WINEPREFIX"
  fi
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$session_dir/wineboot.log" 2>&1
}

stop_wine_session() {
  wineserver -k 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
