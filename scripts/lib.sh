# Shared by the scripts in this folder: installing what the build needs and
# a Wine session (prefix, server, display) for running tunora.exe.

repo_root=$(cd "$(dirname "$0")/.." && pwd)

# Packages of a Debian machine that the build, the tests and the demo use.
required_packages="cmake ninja-build g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 xvfb
  xserver-xephyr imagemagick x11-utils clang clang-tidy cppcheck clang-format nsis msitools wixl
  osslsigncode openssl python3-yaml softhsm2 libengine-pkcs11-openssl gdb python3-pip llvm qemu-user-static
  binfmt-support debootstrap"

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

# start_wine_session <state-dir>: starts a Wine session (wine_session.sh)
# and exports WINEPREFIX and DISPLAY for it; stop_wine_session ends it.
start_wine_session() {
  session_dir=$1
  "$repo_root/scripts/wine_session.sh" "$session_dir" start
  export WINEPREFIX="$session_dir/prefix" WINEDEBUG=-all DISPLAY="$(cat "$session_dir/display")"
}

stop_wine_session() {
  "$repo_root/scripts/wine_session.sh" "$session_dir" stop
}
