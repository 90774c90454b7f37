#!/bin/bash
# Installs, uses and removes the installers that `--target package` builds,
# each case in a fresh Wine prefix of its own, and checks their signing and
# that they build the same twice:
#   packaging_test.sh <build-dir> <source-dir> <tools-dir> <case>
# <tools-dir> holds wine_session_keeper.exe, open_link.exe, wait_for_window.exe,
# click_through.exe, class_impostor.exe, parent_process.exe, run_unopenable.exe,
# registry_snapshot.exe, racing_writer.exe, racing_payload.dll and
# installer_support_test.exe (see each one's source).
#   lower_version_build  builds the installers again from these sources with
#                        a lower build number, against an engine folder of
#                        this build's stand-ins, signed through a software
#                        token, then packaged again through a signing command
#                        that must be given every file to sign (the
#                        fixture of the next two cases and of bundle_test.sh
#                        engine_folder)
#   build_marks          this build's installers, against the stand-ins, say
#                        so in their names and records
#   signing              signatures of that build, and its winget manifest's
#                        hashes of them; a tampered copy; the default build
#                        unsigned
#   signing_configuration  each way to sign configured and used with a
#                        throwaway key, no secret kept, the key and the token
#                        timestamped by a local timestamp server; a wrong or
#                        missing PIN changes nothing; each configuration that
#                        cannot sign refused at configure
#   symbols              tunora.exe and the installers' libraries shipped
#                        without their debug information, linked to its file,
#                        which gdb and objdump read; no debug file shipped
#   signing_interrupted  sign.sh interrupted, terminated or hung up leaves no
#                        password and the file whole, wherever it is stopped
#   nsis_per_machine     /AllUsers: files, shortcut, entry, link scheme, link
#                        launch and hand-off; the elevation relaunch, and "Run
#                        Tunora" started by the setup the user ran; every
#                        uninstall route, each leaving the prefix as it was
#   nsis_per_user        the default mode, into the user's folders and hive;
#                        every uninstall route, which takes the user's
#                        autostart value for its tunora.exe and leaves
#                        another program's; what an interrupted setup left
#                        (its staging folder, the files it moved aside); an
#                        uninstall while a setup's wizard holds the run
#                        lock (10); one started while a setup replaces
#                        the uninstallers, or removes the earlier folder's
#                        of an install it moves, cannot start; a setup and an
#                        uninstall started together (seeded rounds: 0 or 10
#                        each, or the setup 0 and the uninstall not started
#                        or ended with 2 as it starts);
#                        uninstall.exe without the uninstaller beside it
#                        (7, in its log too)
#   running_copy         installs and uninstalls while Tunora runs: refused,
#                        or closed on request; the runs' logs say so
#   running_copy_hung_or_not_ours  the same while a Tunora runs that hangs,
#                        or is not ours to open; a log that cannot be
#                        written changes nothing
#   uninstall_leaves_nothing  a per-user uninstall leaves the temporary folder
#                        as it was; its removal held back spares a new install;
#                        an update's hold lasts until tunora.exe is new; the
#                        earlier uninstaller's failures (2 and others: 4, its
#                        code in the log); an install whose write fails ends
#                        with 8
#   leave_tunora_as_found  cancelled before the install step, Tunora runs on;
#                        closed and then refused (a file in use, a full disk:
#                        11), it comes back, but never to a folder that lacks a
#                        file, and the log names the file in use; an uninstall
#                        that fails half way leaves no tunora.exe to start;
#                        moved by /D=, the old copy closed
#   closing_by_any_spelling  a copy started by its short name or another drive
#                        letter is closed; an install uninstalled through another
#                        spelling of its folder leaves nothing
#   other_mode_copy      the other mode's Tunora runs on through a setup and an
#                        uninstall with /CloseTunora, both ways; a program racing
#                        to overwrite what appears in the user's temporary folder
#                        never gets its library run
#   update_while_tunora_restarts  Tunora started again and again during a
#                        silent update (seeded): all files new, or none
#   update_over_running_copy
#                        silent updates over a Tunora that lives in the tray,
#                        per user and per machine through the elevation
#                        relaunch: closed, started again unelevated; another
#                        program's window of the host's class left alone
#   upgrade              the lower build, then this one, then the lower one
#                        again: NSIS and MSI
#   msi                  msiexec /i and /x, link launch, nothing left (the
#                        user's autostart value for its tunora.exe neither);
#                        one owner for Program Files\Tunora with the NSIS setup
#   install_stays_whole_fresh  a destination that cannot be written (a
#                        read-only drive: 8) or filled (a full one, one that
#                        fills inside a file, one without room for the
#                        uninstallers: 11) changes nothing, per user and per
#                        machine; switches that cannot all hold, an unknown
#                        one, a second /D= and a /D= folder NSIS drops end
#                        with 9, the log saying why
#   install_stays_whole_over_install  the same over an install that runs,
#                        per user and per machine; so does an update or
#                        uninstall on the install's disk gone read-only (8,
#                        not 2); what a run ended between its moves had moved
#                        aside comes back
#   install_stays_whole_updates  an update without /D= stays in the install's
#                        folder, silent and interactive (one with /D= moves
#                        it, the earlier folder gone), and ends with 4,
#                        installed, when the earlier uninstaller fails;
#                        parent folders a /D= created go with the uninstall;
#                        the install's drive pulled during an update's moves
#                        (seeded) or gone; a linked install folder
#   arm64_setup          the ARM64 setup refused on this x64 machine (12), and,
#                        with its machine check made to say ARM64, in place
#                        of the x64 install and back, per user and per machine
#   reproducible         a build of these sources in another folder gives the
#                        same installers and debug files as this build, byte
#                        for byte
set -eEu
shopt -s inherit_errexit
# A command that fails where nothing checks it ends the case: say which.
trap 'printf "FAILED: exit %s, line %s: %s\n" "$?" "$LINENO" "$BASH_COMMAND" >&2' ERR
build_dir=$1 source_dir=$2 tools_dir=$3 case_name=$4
# Beside the build, so that the Wine prefix shares the template's libraries.
work=$(mktemp -d "$build_dir/packaging-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Whatever the case starts (its Wine session, a setup, a build) and mounts
# ends with it, also when CTest kills it at its timeout or the ctest that
# runs it is ended (scripts/case_guard.py).
export TUNORA_TEST_OWNER="$work"
setsid -f env -u TUNORA_TEST_OWNER python3 "$source_dir/scripts/case_guard.py" "$work" $$ $PPID --folder "$work" \
  </dev/null >/dev/null 2>&1
lower_dir="$build_dir/packaging-test/lower-version"

fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

# The build's version as it was set (TUNORA_VERSION, a.b.c+d), its four
# figures (a.b.c.d), and its installers' names.
display_version=$(sed -n 's/^TUNORA_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
project_version=$(echo "$display_version" | tr + .)
display_of() { echo "$1" | sed 's/^\(.*\)\.\([0-9]*\)$/\1+\2/'; }
package_name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
nsis_installer="$build_dir/$package_name-setup.exe"
msi_package="$build_dir/$package_name.msi"
nsis_staged="$build_dir/_CPack_Packages/win64/NSIS/$package_name-setup"
msi_staged="$build_dir/_CPack_Packages/win64/External/$package_name"
# Only the build number differs: Windows Installer sees the same version.
[ "${project_version##*.}" -gt 0 ] || fail "build number 0: there is no lower build of this version to test with"
lower_project_version=$(echo "$project_version" | awk -F. '{ print $1 "." $2 "." $3 "." $4 - 1 }')
lower_display_version=$(display_of "$lower_project_version")
# Built against an engine folder (lower_version_build): a release's names.
lower_package_name="Tunora-$lower_display_version-x64"

# wait_until <what> <command...>: runs the command until it succeeds, for at
# most 60 seconds.
wait_until() {
  what=$1
  shift
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || fail "timed out waiting until $what"
    sleep 0.1
  done
}

# The command lines of the processes this case started that still run
# (scripts/case_guard.py marks them), for a wait or a failure to tell.
case_processes() { python3 "$source_dir/scripts/case_guard.py" --list "$work"; }

# wait_until_gone <what> <path>: waits until the path is gone, for at most
# 60 seconds; else fails, telling what is left under it and what of the
# case still runs (an uninstall's remover, say).
wait_until_gone() {
  tries=0
  until [ ! -e "$2" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ]; then
      printf 'left in %s:\n' "$2" >&2
      find "$2" >&2 || true
      printf 'what this case started that still runs:\n' >&2
      case_processes >&2
      fail "timed out waiting until $1"
    fi
    sleep 0.1
  done
}

# windows_path <absolute unix path> and unix_path <C: path>: a path as the
# session's programs name it, and back, as winepath gives them, without a
# Wine program for each (about 0.08 CPU-s).
windows_path() {
  local path
  case $1 in
  "$drive_c" | "$drive_c"/*) path="C:${1#"$drive_c"}" ;;
  /*) path="Z:$1" ;;
  *) fail "windows_path: $1 is not an absolute path" ;;
  esac
  printf '%s\n' "${path//\//\\}"
}
unix_path() {
  local path
  case $1 in
  [Cc]:\\*) path="$drive_c${1#??}" ;;
  *) fail "unix_path: $1 is not on C:" ;;
  esac
  path=${path//\\//}
  printf '%s\n' "${path%/}"
}

start_session() {
  # Every Tunora here titles and shows its window after its first frame, as
  # the application does; set before the session starts, so that the desktop
  # shell, and what an elevated run asks it to start, has it too.
  export TUNORA_STANDIN_SHOW_WINDOW=1
  "$source_dir/scripts/wine_session.sh" "$work/session" start "$tools_dir/wine_session_keeper.exe"
  trap '"$source_dir/scripts/wine_session.sh" "$work/session" stop; rm -rf "$work"' EXIT
  export WINEPREFIX="$work/session/prefix" WINEDEBUG=-all DISPLAY="$(cat "$work/session/display")"
  # Wine would mirror shortcuts and schemes into the Linux desktop; the test
  # looks at the prefix only.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  drive_c="$WINEPREFIX/drive_c"
  # Wine's own programs are run by their files: by a name alone, Wine runs
  # start.exe first to look for it, which doubles the cost of each (about
  # 0.08 CPU-s against 0.03 for reg.exe).
  system32="$drive_c/windows/system32"
  # One Wine program for both: each costs a second or more on a busy machine.
  folders=$(wine "$system32/cmd.exe" /c 'echo %USERPROFILE%& echo %TEMP%' | tr -d '\r')
  user_profile=$(echo "$folders" | sed -n 1p)
  # windows_path's drives: the prefix's C: and Z:, the root, and none else
  # (the cases' own, linked later, hold no path it is given).
  [ "$(cd "$WINEPREFIX/dosdevices" && find . -name '?:' -printf '%f %l\n' | sort)" = "c: ../drive_c
z: /" ] || fail "the prefix has other drives than C: and Z: (windows_path would name their paths wrongly)"
  user_profile_unix=$(unix_path "$user_profile")
  # As a path under drive_c, the way snapshot's find names it.
  user_temp=$(echo "$folders" | sed -n 2p | sed 's|^C:|.|; s|\\|/|g')
  # What every Windows has, but a fresh Wine prefix gets only from the first
  # package installed: without it, an uninstall would seem to leave behind the
  # empty keys and folder it found missing.
  {
    echo REGEDIT4
    for key in 'HKEY_CURRENT_USER\Software\Classes' \
      'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
      'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run' \
      'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run' \
      'HKEY_LOCAL_MACHINE\Software\Classes\Installer\Features' \
      'HKEY_LOCAL_MACHINE\Software\Classes\Installer\Products' \
      'HKEY_LOCAL_MACHINE\Software\Classes\Installer\UpgradeCodes' \
      'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes' \
      'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components' \
      'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products'; do
      printf '\n[%s]\n' "$key"
    done
  } >"$drive_c/present-keys.reg"
  # Tried once more after a failure, which is shown: one import, its output
  # discarded, failed in a whole run and never again in 120 loaded tries.
  for try in 1 2; do
    status=0
    wine "$system32/reg.exe" import 'C:\present-keys.reg' >"$work/import.out" 2>&1 || status=$?
    [ $status -ne 0 ] || break
    printf 'importing the keys every Windows has, try %s of 2: exit code %s\n' $try $status >&2
    cat "$work/import.out" >&2
    [ $try -lt 2 ] || fail "importing the keys every Windows has"
  done
  rm "$drive_c/present-keys.reg"
  mkdir -p "$drive_c/windows/Installer"
  # The setup as the session's programs name it, and its command line.
  setup="\"$(windows_path "$nsis_installer")\""
}

# snapshot <name>: the prefix's files and registry, to compare with another.
# Left out: the temporary folders (an elevated run's NSIS plugin folder, in
# Program Files while it runs, among them: uninstall_leaves checks that
# none stays) and the files queued for deletion at the
# next start (an NSIS uninstaller runs from a copy of itself in the temporary
# folder and queues that copy), and the device, service and network adapter
# state that Wine's own services write as they start (in the registry, and
# the precompiled device setup files when the first dialog's input devices
# come up). The registry is saved by registry_snapshot.exe, in Wine's own
# format: each key's line carries its time of change, which is left out.
snapshot() {
  (cd "$drive_c" && find . \( -path ./windows/temp -o -path "$user_temp" -o -path './Program Files/ns*.tmp' \) -prune \
    -o ! -name 'snapshot-*.reg' ! -path './windows/inf/*.pnf' -print | sort) >"$work/$1.files"
  rm -f "$drive_c/snapshot-machine.reg" "$drive_c/snapshot-user.reg"
  wine "$tools_dir/registry_snapshot.exe" 'C:\snapshot-machine.reg' 'C:\snapshot-user.reg' ||
    fail "cannot save the registry"
  for hive in machine user; do
    tr -d '\r' <"$drive_c/snapshot-$hive.reg" | awk -v hive=$hive '
      /^\[/ {
        skip = ($0 ~ /^\[System\\\\(CurrentControlSet|ControlSet001)\\\\Control\\\\(DeviceClasses|ServiceCurrent)/ ||
                $0 ~ /^\[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards/)
        sub(/\] [0-9]+$/, "]")
        $0 = hive " " $0
      }
      /^#time=/ { next }
      /^"PendingFileRenameOperations"=/ { queued = 1 }
      !skip && !queued
      queued && !/\\$/ { queued = 0 }'
  done >"$work/$1.reg"
  rm "$drive_c/snapshot-machine.reg" "$drive_c/snapshot-user.reg"
}

same_as_snapshot() {
  snapshot "$2"
  diff "$work/$1.files" "$work/$2.files" >&2 || fail "$3: files differ from before"
  diff "$work/$1.reg" "$work/$2.reg" >&2 || fail "$3: registry differs from before"
}

# reg_query <output file> <reg query argument...>: Wine's reg query, its
# output (without carriage returns) in the file; 0 when the key or value is
# there, 1 when Wine says it is not. A query that fails otherwise tells
# nothing of the key: it is shown and tried again, and a third such failure
# ends the case with its exit code and Wine's output.
reg_query() {
  output=$1
  shift
  for try in 1 2 3; do
    status=0
    wine "$system32/reg.exe" query "$@" >"$output.raw" 2>&1 || status=$?
    tr -d '\r' <"$output.raw" >"$output"
    rm "$output.raw"
    [ $status -ne 0 ] || return 0
    grep -qx 'reg: Unable to find the specified registry \(key\|value\)' "$output" && return 1
    # Wine's reg.exe has failed without a word on a loaded machine: shown,
    # and asked again.
    printf 'reg query %s, try %s of 3: exit code %s\n' "$*" $try $status >&2
    cat "$output" >&2
  done
  fail "reg query $*: exit code $status"
}

# reg_value <key> <value name, empty for the default value>: the value's
# data; a value that is not there ends the case, as a failed read does.
reg_value() {
  if [ -n "$2" ]; then
    reg_query "$work/value.out" "$1" /v "$2" || fail "$1 has no value $2"
    sed -n "s/^    $2    REG_[A-Z]*    //p" "$work/value.out"
  else
    reg_query "$work/value.out" "$1" /ve || fail "$1 has no key"
    # Wine shows a default value that is not set so.
    ! grep -qx '    (Default)    REG_SZ    (value not set)' "$work/value.out" ||
      fail "$1 has no default value"
    sed -n 's/^    (Default)    REG_[A-Z]*    //p' "$work/value.out"
  fi
}

# reg_import <line>...: the keys and values that the lines of a REGEDIT4
# file set or delete, in one Wine program (a reg add or delete is one each,
# about 0.08 CPU-s); reg_key [-] <HKCU\key> is a key's line (- to delete
# it), reg_string and reg_expand_string a value's data.
reg_import() {
  printf '%s\n' REGEDIT4 "" "$@" >"$drive_c/test-keys.reg"
  wine "$system32/reg.exe" import 'C:\test-keys.reg' >"$work/reg-import.out" 2>&1 ||
    { cat "$work/reg-import.out" >&2; fail "importing $*"; }
  rm "$drive_c/test-keys.reg"
}
reg_key() {
  delete=""
  [ "$1" != - ] || { delete=-; shift; }
  printf '[%s%s]\n' "$delete" "${1/#HKCU\\/HKEY_CURRENT_USER\\}"
}
reg_string() {
  text=${1//\\/\\\\}
  printf '"%s"\n' "${text//\"/\\\"}"
}
reg_expand_string() { printf 'hex(2):%s\n' "$(printf '%s\0' "$1" | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"; }

key_exists() { reg_query "$work/key.out" "$1"; }
key_absent() { ! key_exists "$1"; }
path_absent() { [ ! -e "$1" ]; }

# run_command_line [--elsewhere] <command line> [button...]: runs a Windows
# command line as Apps & features or a user's double-click would, clicking
# the buttons given in turn (click_through.cpp); returns its exit code.
run_command_line() {
  wine "$tools_dir/click_through.exe" "$@"
}

# The Cancel of the question whether to close Tunora, not the wizard's own.
decline_closing='Cancel@Close it and continue?'

# without_admin_rights: the same while the setup's rights check says no, as
# it does for a standard user on Windows (Wine's user is an administrator).
without_admin_rights() {
  env TUNORA_SETUP_TEST_DENY_ADMIN=1 wine "$tools_dir/click_through.exe" "$@"
}

# check_values <key> <name>=<value>...: each value of the key, exactly (an
# empty name for the default value), read with one query of the key: a value
# that is not there ends the case, as a failed read does.
check_values() {
  key=$1
  shift
  reg_query "$work/values.out" "$key" || fail "$key has no key"
  for pair in "$@"; do
    name=${pair%%=*} expected=${pair#*=}
    # The key's values are the lines indented by four spaces (its subkeys'
    # names are not): "    <name>    REG_<type>    <data>".
    found=$(awk -v prefix="    ${name:-(Default)}    REG_" 'index($0, prefix) == 1 {
        data = substr($0, length(prefix) + 1); sub(/^[A-Z_]*    /, "", data); print "found " data; exit }' \
      "$work/values.out")
    [ -n "$found" ] || fail "$key has no value ${name:-(Default)}"
    actual=${found#found }
    # Wine shows a default value that is not set so.
    [ -n "$name" ] || [ "$actual" != "(value not set)" ] || fail "$key has no default value"
    [ "$actual" = "$expected" ] || fail "$key $name: '$actual', expected '$expected'"
  done
}

# check_log <file in $work> <pattern>...: the run's log has a line for each
# extended regular expression, in this order, and the last is its last line.
check_log() {
  log_name=$1 log="$work/$1"
  shift
  [ -f "$log" ] || fail "no log $log"
  log_line=0
  for pattern in "$@"; do
    matched=$(tail -n "+$((log_line + 1))" "$log" | tr -d '\r' | grep -nE -m1 -- "$pattern") ||
      { cat "$log" >&2; fail "$log_name: no line matching '$pattern' after line $log_line"; }
    log_line=$((log_line + ${matched%%:*}))
  done
  [ "$log_line" -eq "$(wc -l <"$log")" ] ||
    { cat "$log" >&2; fail "$log_name: the last line does not match '$pattern'"; }
}

# The NSIS setup's uninstall.exe and the uninstaller it runs in place.
uninstallers="uninstall-in-place.exe uninstall.exe"

# check_files <staged tree> <unix install dir> [extra file...]: the installed
# files are those CPack staged for the package, plus the uninstallers where
# there are some. (A signing build signs tunora.exe as it is staged, never
# as it is installed: an install tree of its own would differ.)
check_files() {
  tree=$1 install=$2
  shift 2
  diff -r "$tree" "$install" >"$work/tree.diff" 2>&1 || true
  for extra in "$@"; do echo "Only in $install: $extra"; done | diff - "$work/tree.diff" >&2 ||
    fail "installed files differ from the packaged ones"
  llvm-nm "$install/tunora.exe" 2>&1 | grep -q "no symbols" || fail "the installed tunora.exe is not stripped"
}

# check_scheme <classes key> <windows install dir>
check_scheme() {
  check_values "$1\\tunora" "=URL:Tunora link" "URL Protocol="
  check_values "$1\\tunora\\shell\\open\\command" "=\"$2\\tunora.exe\" \"%1\""
}

check_shortcut() {
  [ -f "$1/Tunora.lnk" ] || fail "no shortcut in $1"
  { x86_64-w64-mingw32-strings -e l "$1/Tunora.lnk" && x86_64-w64-mingw32-strings "$1/Tunora.lnk"; } |
    grep -qF "$2\\tunora.exe" || fail "the shortcut does not start $2\\tunora.exe"
}

# in_background <command...>: runs the command (Tunora's first copy, or what
# waits for it) in the background; its exit code lands in $work/tunora.exit.
in_background() {
  rm -f "$work/tunora.exit"
  (
    status=0
    "$@" >"$work/tunora.log" 2>&1 || status=$?
    echo $status >"$work/tunora.exit"
  ) &
}

tunora_has_ended() { [ -e "$work/tunora.exit" ]; }

# tunora_ended_with <exit code> <what>
tunora_ended_with() {
  wait_until "Tunora has ended ($2)" tunora_has_ended
  [ "$(cat "$work/tunora.exit")" -eq "$1" ] ||
    { cat "$work/tunora.log" >&2; fail "$2: Tunora ended with exit code $(cat "$work/tunora.exit"), expected $1"; }
}

# launch_by_link: opens a tunora: link through the shell, as a browser would;
# a second link then hands over to the running copy. Leaves it running.
launch_by_link() {
  calls="$work/calls.log"
  rm -f "$calls"
  TUNORA_STANDIN_LOG=$(windows_path "$calls")
  # The stand-in application titles its window "Tunora", as the real one does.
  export TUNORA_STANDIN_LOG
  in_background wine "$tools_dir/open_link.exe" "tunora://connect?server=eu-west"
  wine "$tools_dir/wait_for_window.exe" Tunora || fail "no Tunora window after opening the link"
  grep -qF 'argc=1 argv=["tunora://connect?server=eu-west"]' "$calls" ||
    { cat "$calls" >&2; fail "Tunora did not get exactly the link as its argument"; }
  wine "$tools_dir/open_link.exe" "tunora://connect?server=us-east" ||
    fail "the second link did not end with exit code 0"
  grep -q " DispatchToProtocolHandler hwnd=" "$calls" || fail "the second link was not handed over"
  [ "$(grep -c " FlutterDesktopEngineCreate " "$calls")" -eq 1 ] || fail "the second link started an engine"
}

# tunora_window <windows install dir>: waits for a window titled Tunora of a
# process running that install's tunora.exe (another program's window may
# have the host's class and title).
tunora_window() {
  wine "$tools_dir/wait_for_window.exe" Tunora FLUTTER_RUNNER_WIN32_WINDOW "$1\\tunora.exe"
}

# start_tunora <windows install dir>: starts the installed tunora.exe and
# waits for its window.
start_tunora() {
  in_background wine "$1\\tunora.exe"
  tunora_window "$1" && return
  ! tunora_has_ended ||
    { cat "$work/tunora.log" >&2; fail "Tunora ended with exit code $(cat "$work/tunora.exit") before its window showed"; }
  fail "no Tunora window"
}

# copies_of <windows install dir>: 1 when no copy of that install's
# tunora.exe runs, 0 when one does, 3 when several do.
copies_of() {
  status=0
  wine "$tools_dir/parent_process.exe" "$1\\tunora.exe" >/dev/null 2>&1 || status=$?
  return $status
}
tunora_gone() {
  status=0
  copies_of "$1" || status=$?
  [ $status -eq 1 ]
}
tunora_runs() { ! tunora_gone "$1"; }

# any_tunora_process: 0 while a process of this case names a tunora.exe on
# its command line (Wine gives a program's Linux process its Windows command
# line), in whatever spelling. Looked at without a Wine program: a wait
# polls this, and asks copies_of only once it says so.
any_tunora_process() {
  # Read whole first: a grep beside the listing would be one of them.
  processes=$(case_processes)
  [[ ${processes,,} == *tunora.exe* ]]
}
no_tunora_process() { ! any_tunora_process; }

# wait_until_tunora_gone <what> <windows install dir>
wait_until_tunora_gone() {
  wait_until "$1" no_tunora_process
  wait_until "$1" tunora_gone "$2"
}

# close_started_tunora <windows install dir>: ends the copy that a run
# started again when it was done ("Run Tunora", or a silent run that closed
# it), so that the next copy the test starts is a first one.
close_started_tunora() {
  tunora_window "$1" || fail "Tunora was not started again"
  wine "$system32/taskkill.exe" /im tunora.exe >/dev/null 2>&1
  wait_until_tunora_gone "the Tunora started again has ended" "$1"
}

close_tunora() {
  wine "$system32/taskkill.exe" /im tunora.exe >/dev/null 2>&1
  tunora_ended_with 0 "closed with taskkill"
}

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Tunora'
# The user's autostart values, and the twins of Task Manager's Startup page.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
startup_approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'

# uninstall_by <route> <root> <windows install dir>: removes the install by
# one route. Each returns when the uninstall is done, with its exit code: the
# entry (removed last) is gone by then.
#   entry              the entry's command, as Apps & features runs it: the
#                      same as a double-click on uninstall.exe
#   quiet_entry        the entry's quiet command, as deployment tools run it:
#                      the same as uninstall.exe /S
#   other_mode         /S with the other mode's flag, as earlier
#                      versions' setups passed a mode: the uninstaller keeps
#                      to its own
#   entry_without_rights  the entry's command while the rights check says no:
#                      the uninstaller starts itself again elevated
#   entry_lost         /S, after the entry was deleted (as registry cleaners
#                      do): the folder tells the mode
#   other_spelling     /S, the uninstaller started by another spelling of
#                      the folder than the entry's (another drive letter)
uninstall_by() {
  key="$2\\$uninstall_key"
  other_mode=/AllUsers
  [ "$2" = HKCU ] || other_mode=/CurrentUser
  status=0
  case $1 in
  entry | entry_without_rights) command=$(reg_value "$key" UninstallString) ;;
  quiet_entry) command=$(reg_value "$key" QuietUninstallString) ;;
  esac
  case $1 in
  entry) run_command_line "$command" Uninstall Close || status=$? ;;
  quiet_entry) run_command_line "$command" || status=$? ;;
  other_mode) run_command_line "\"$3\\uninstall.exe\" /S $other_mode" || status=$? ;;
  other_spelling) run_command_line "\"$3\\uninstall.exe\" /S" || status=$? ;;
  entry_without_rights) without_admin_rights "$command" Uninstall Close || status=$? ;;
  entry_lost)
    wine "$system32/reg.exe" delete "$key" /f >/dev/null
    run_command_line "\"$3\\uninstall.exe\" /S" || status=$?
    ;;
  *) fail "unknown route $1" ;;
  esac
  [ $status -eq 0 ] || fail "uninstall by $1: exit code $status"
  key_absent "$key" || fail "uninstall by $1 returned before it was done"
}

# uninstall_leaves <snapshot> <route> <root> <windows dir> <unix dir>: the
# uninstall by that route leaves the prefix as in the snapshot.
uninstall_leaves() {
  uninstall_by "$2" "$3" "$4"
  # The uninstaller's remover takes the install folder once the uninstaller
  # has ended, and then the folder above it where the install created that
  # one (the user's programs folder).
  wait_until_gone "the install folder is gone" "$5"
  parent=$(dirname "$5")
  grep -qxF "$(echo "$parent" | sed -E 's#^.*/(drive_c|dosdevices/c:)/#./#')" "$work/$1.files" ||
    wait_until_gone "the folder that the install created is gone" "$parent"
  same_as_snapshot "$1" "$1-after-$2" "uninstall by $2"
  for folder in "$drive_c/Program Files"/ns*.tmp; do
    [ ! -e "$folder" ] || fail "uninstall by $2: NSIS's plugin folder $folder is left"
  done
}

# refused <what> <exit code> <snapshot> <runner> <command line> [button...]:
# the command line, run by run_command_line or without_admin_rights, ends
# with that exit code and leaves the prefix as it was.
refused() {
  what=$1 expected=$2 before_snapshot=$3
  shift 3
  exit_code=0
  "$@" >"$work/refused.out" 2>&1 || exit_code=$?
  cat "$work/refused.out"
  if [ $exit_code -ne "$expected" ]; then
    # How far it got: whether the runner started it ("started process",
    # above, with Wine's own errors), what it changed, and the Tunora the
    # case started.
    snapshot "$before_snapshot-after-unexpected-end"
    diff "$work/$before_snapshot.files" "$work/$before_snapshot-after-unexpected-end.files" >&2 || true
    diff "$work/$before_snapshot.reg" "$work/$before_snapshot-after-unexpected-end.reg" >&2 || true
    if tunora_has_ended; then
      printf 'the Tunora this case started has ended with %s:\n' "$(cat "$work/tunora.exit")" >&2
      cat "$work/tunora.log" >&2
    fi
    fail "$what: exit code $exit_code, expected $expected"
  fi
  same_as_snapshot "$before_snapshot" "$before_snapshot-after-refusal" "$what"
}

nsis_per_machine() {
  start_session
  snapshot before
  refused "a silent per-machine install without administrator rights" 3 before \
    without_admin_rights "$setup /S /AllUsers"
  run_command_line "$setup /S /AllUsers" || fail "silent per-machine install: exit code $?"
  install_dir='C:\Program Files\Tunora'
  install_dir_unix="$drive_c/Program Files/Tunora"
  check_files "$nsis_staged" "$install_dir_unix" $uninstallers
  check_shortcut "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" "$install_dir"
  check_values "HKLM\\$uninstall_key" "DisplayName=Tunora" "DisplayVersion=$display_version" \
    "Publisher=Tunora" "DisplayIcon=\"$install_dir\\tunora.exe\",0" "InstallLocation=$install_dir" \
    "UninstallString=\"$install_dir\\uninstall.exe\"" \
    "QuietUninstallString=\"$install_dir\\uninstall.exe\" /S /CloseTunora" "NoModify=0x1" "NoRepair=0x1"
  # Kilobytes, as Apps & features reads it.
  size_kb=$(find "$install_dir_unix" -type f -printf '%s\n' | awk '{ sum += $1 } END { print int(sum / 1024) }')
  estimated_size=$(reg_value "HKLM\\$uninstall_key" EstimatedSize)
  [ "$estimated_size" = "$(printf '0x%x' $size_kb)" ] ||
    fail "EstimatedSize $estimated_size, expected $size_kb KB"
  check_scheme 'HKLM\Software\Classes' "$install_dir"
  key_exists 'HKCU\Software\Classes\tunora' && fail "a per-machine install wrote the user's scheme key"
  key_exists "HKCU\\$uninstall_key" && fail "a per-machine install wrote a per-user entry"

  launch_by_link
  close_tunora
  snapshot installed
  refused "a silent per-machine uninstall without administrator rights" 3 installed \
    without_admin_rights "\"$install_dir\\uninstall.exe\" /S"
  uninstall_leaves before entry HKLM "$install_dir" "$install_dir_unix"

  for route in quiet_entry other_mode entry_lost; do
    run_command_line "$setup /S /AllUsers" || fail "per-machine install: exit code $?"
    uninstall_leaves before $route HKLM "$install_dir" "$install_dir_unix"
  done

  # Without administrator rights, the interactive setup goes on in a copy of
  # itself started elevated, with the same mode and folder.
  install_dir='C:\Program Files\Tunora for all'
  install_dir_unix="$drive_c/Program Files/Tunora for all"
  exit_code=0
  without_admin_rights --elsewhere "$setup /AllUsers /D=$install_dir" Install Finish >"$work/setup.out" ||
    exit_code=$?
  [ $exit_code -eq 0 ] || fail "the setup started again elevated: exit code $exit_code"
  # "Run Tunora", left checked on the elevated copy's finish page: started
  # by the setup the user ran, from the folder chosen in the elevated copy.
  wine "$tools_dir/wait_for_window.exe" Tunora || fail "Run Tunora did not start Tunora"
  parent=$(wine "$tools_dir/parent_process.exe" "$install_dir\\tunora.exe" | tr -d '\r')
  [ "$parent" = "$(sed -n 's/^started process //p' "$work/setup.out" | tr -d '\r')" ] ||
    fail "Run Tunora: started by process $parent, not by the setup the user ran"
  wine "$system32/taskkill.exe" /im tunora.exe >/dev/null 2>&1
  wait_until_tunora_gone "Tunora has ended" "$install_dir"
  check_files "$nsis_staged" "$install_dir_unix" $uninstallers
  check_values "HKLM\\$uninstall_key" "InstallLocation=$install_dir"
  check_scheme 'HKLM\Software\Classes' "$install_dir"
  uninstall_leaves before entry_without_rights HKLM "$install_dir" "$install_dir_unix"

  # Links that a user who may create folders in a /D= folder plants where
  # the elevated runs look (a junction needs no rights): the leftover
  # staging and moved-aside folders, an entry of the install. What they
  # lead to stays as it was. A run moves or removes a link as a link, or
  # refuses (8, the log naming it): under Wine, which follows every link it
  # opens, it refuses.
  link_target="$drive_c/users/Public/link target"
  mkdir -p "$link_target"
  echo "the target's" >"$link_target/keep.txt"
  cp "$nsis_staged/tunora.exe" "$link_target/tunora.exe"
  (cd "$link_target" && find . -type f -exec sha256sum {} + | sort) >"$work/target.sums"
  user_dir='C:\userdir\Tunora'
  user_dir_unix="$drive_c/userdir/Tunora"
  mkdir -p "$user_dir_unix"
  log_windows=$(windows_path "$work")
  # A row's link leads to the target folder, or to its file named after ">".
  while IFS='|' read -r what link command; do
    [ "$command" != install ] || { run_command_line "$setup /S /AllUsers /D=$user_dir" || fail "$what: exit code $?"; continue; }
    leads_to=${link#*>}
    link=${link%>*}
    [ "$leads_to" = "$link" ] && leads_to="" || leads_to="/$leads_to"
    ln -s "$link_target$leads_to" "$user_dir_unix/$link"
    rm -f "$work/links.log"
    status=0
    # The log goes before /D=, which takes the rest of the line.
    run_command_line "${command//@LOG@/\"/LOG=$log_windows\\links.log\"}" || status=$?
    (cd "$link_target" && find . -type f -exec sha256sum {} + | sort) | diff "$work/target.sums" - >&2 ||
      fail "$what: what the link leads to changed"
    echo "$what: exit code $status, what the link leads to as it was"
    case $status in
    0) ;;
    # The run's last line (uninstall.exe's own follows the uninstaller's).
    8)
      grep -qE "exit code 8 WRITE_FAILED \(.*\): .*$link.* \(error 1921: .*a link, which is not followed" "$work/links.log" ||
        { cat "$work/links.log" >&2; fail "$what: the log does not name the link"; }
      ;;
    *) cat "$work/links.log" >&2; fail "$what: exit code $status, expected 0 or 8" ;;
    esac
    rm -f "$user_dir_unix/$link"
  done <<ROWS
the setup, ~tunora-new planted in the /D= folder|~tunora-new|$setup /S /AllUsers @LOG@ /D=$user_dir
the setup, ~tunora-earlier planted in the /D= folder|~tunora-earlier|$setup /S /AllUsers @LOG@ /D=$user_dir
the setup, tunora.exe a link to a file in the /D= folder|tunora.exe>keep.txt|$setup /S /AllUsers @LOG@ /D=$user_dir
installing into the /D= folder||install
the update, a link in the install|plugins|$setup /S /AllUsers @LOG@
the update, ~tunora-earlier planted in the install|~tunora-earlier|$setup /S /AllUsers @LOG@
the uninstall, ~tunora-new planted in the install|~tunora-new|"$user_dir\\uninstall.exe" /S @LOG@
the uninstall, ~tunora-earlier planted in the install|~tunora-earlier|"$user_dir\\uninstall.exe" /S @LOG@
ROWS
  check_files "$nsis_staged" "$user_dir_unix" $uninstallers
  # The uninstall removes its own files and leaves a link in the install,
  # and what it leads to, alone.
  ln -s "$link_target" "$user_dir_unix/plugins"
  run_command_line "\"$user_dir\\uninstall.exe\" /S" || fail "the uninstall, a link in the install: exit code $?"
  wait_until "the uninstallers are gone" path_absent "$user_dir_unix/uninstall.exe"
  (cd "$link_target" && find . -type f -exec sha256sum {} + | sort) | diff "$work/target.sums" - >&2 ||
    fail "the uninstall, a link in the install: what the link leads to changed"
  [ "$(ls -A "$user_dir_unix")" = plugins ] || fail "the uninstall left $(ls -A "$user_dir_unix") beside the link"
  # An installed file replaced by a link to a file: the uninstall removes
  # the link as a link, or refuses (8) at it; what it leads to stays.
  rm "$user_dir_unix/plugins"
  run_command_line "$setup /S /AllUsers /D=$user_dir" || fail "installing again: exit code $?"
  ln -sf "$link_target/keep.txt" "$user_dir_unix/flutter_windows.dll"
  status=0
  run_command_line "\"$user_dir\\uninstall.exe\" /S" || status=$?
  (cd "$link_target" && find . -type f -exec sha256sum {} + | sort) | diff "$work/target.sums" - >&2 ||
    fail "the uninstall, an installed file a link to a file: what the link leads to changed"
  echo "the uninstall, an installed file a link to a file: exit code $status, what the link leads to as it was"
  [ $status -eq 0 ] || [ $status -eq 8 ] || fail "the uninstall, an installed file a link to a file: exit code $status"
}

nsis_per_user() {
  start_session
  snapshot before
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  install_dir_unix="$user_profile_unix/AppData/Local/Programs/Tunora"
  check_files "$nsis_staged" "$install_dir_unix" $uninstallers
  check_shortcut "$user_profile_unix/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" "$install_dir"
  check_values "HKCU\\$uninstall_key" "DisplayName=Tunora" "DisplayVersion=$display_version" \
    "InstallLocation=$install_dir" "UninstallString=\"$install_dir\\uninstall.exe\"" \
    "QuietUninstallString=\"$install_dir\\uninstall.exe\" /S /CloseTunora"
  # Wine 8 does not merge the user's Software\Classes into HKEY_CLASSES_ROOT,
  # so ShellExecuteExW cannot open a per-user scheme under Wine (Windows
  # does): the key is checked, the launch is left to the per-machine case.
  check_scheme 'HKCU\Software\Classes' "$install_dir"
  key_exists 'HKLM\Software\Classes\tunora' && fail "a per-user install wrote the machine's scheme key"
  key_exists "HKLM\\$uninstall_key" && fail "a per-user install wrote a per-machine entry"
  # The user's autostart value for this tunora.exe, spelled otherwise, and
  # its Startup page twin go with the install (the snapshot has neither).
  reg_import "$(reg_key "$run_key")" \
    "\"Tunora\"=$(reg_expand_string '%LOCALAPPDATA%\PROGRAMS\TUNORA\TUNORA.EXE --minimized')" \
    "$(reg_key "$startup_approved_key")" '"Tunora"=hex:02,00,00,00,00,00,00,00,00,00,00,00'
  # So does the staging folder that an interrupted setup left alone, with a
  # tunora.exe inside.
  mkdir "$install_dir_unix/~tunora-new"
  cp "$install_dir_unix/tunora.exe" "$install_dir_unix/~tunora-new/"
  uninstall_leaves before entry HKCU "$install_dir" "$install_dir_unix"

  # Beside an install for all users, which keeps all of its own. A per-user
  # install never asks for rights, whatever the rights check says.
  run_command_line "$setup /S /AllUsers" || fail "per-machine install: exit code $?"
  snapshot machine-installed
  for route in quiet_entry other_mode; do
    without_admin_rights "$setup /S" || fail "per-user install: exit code $?"
    uninstall_leaves machine-installed $route HKCU "$install_dir" "$install_dir_unix"
  done

  # A link scheme that another program has taken over since stays its own.
  run_command_line "$setup /S" || fail "per-user install: exit code $?"
  scheme_command='"C:\Program Files\Other\tunora.exe" "%1"'
  # So does an autostart value that starts another program.
  autostart_command='"C:\Program Files\Other\tunora.exe" --minimized'
  reg_import "$(reg_key 'HKCU\Software\Classes\tunora\shell\open\command')" "@=$(reg_string "$scheme_command")" \
    "$(reg_key "$run_key")" "\"Tunora\"=$(reg_string "$autostart_command")" \
    "$(reg_key "$startup_approved_key")" '"Tunora"=hex:02,00,00,00,00,00,00,00,00,00,00,00'
  uninstall_by quiet_entry HKCU
  check_values 'HKCU\Software\Classes\tunora\shell\open\command' "=$scheme_command"
  check_values "$run_key" "Tunora=$autostart_command"
  check_values "$startup_approved_key" "Tunora=020000000000000000000000"
  reg_import "$(reg_key - 'HKCU\Software\Classes\tunora')" \
    "$(reg_key "$run_key")" '"Tunora"=-' "$(reg_key "$startup_approved_key")" '"Tunora"=-'
  wait_until_gone "the install folder is gone" "$install_dir_unix"
  same_as_snapshot machine-installed scheme-taken-over "an uninstall after the scheme was taken over"

  # What an interrupted setup left goes with the install: its staging
  # folder, and the files it had moved aside, but for the user's own file,
  # which comes back into the install folder and keeps it.
  run_command_line "$setup /S" || fail "per-user install: exit code $?"
  mkdir "$install_dir_unix/~tunora-new" "$install_dir_unix/~tunora-earlier"
  cp "$install_dir_unix/tunora.exe" "$install_dir_unix/~tunora-new/"
  cp "$install_dir_unix/tunora.exe" "$install_dir_unix/~tunora-earlier/"
  echo "the user's" >"$install_dir_unix/~tunora-earlier/notes.txt"
  uninstall_by quiet_entry HKCU
  wait_until_gone "the uninstallers are gone" "$install_dir_unix/uninstall.exe"
  left=$(cd "$install_dir_unix" && find . -mindepth 1 | sort | tr '\n' ' ')
  [ "$left" = "./notes.txt " ] || fail "after an interrupted setup, the uninstall left: $left"
  [ "$(cat "$install_dir_unix/notes.txt")" = "the user's" ] || fail "the user's file changed"
  rm -r "$install_dir_unix"

  # While another run holds the run lock (a setup's wizard, left open), an
  # uninstall waits for it as long as its bound lets it, then ends with 10,
  # nothing changed.
  run_command_line "$setup /S" || fail "per-user install: exit code $?"
  snapshot lock-held
  log_windows=$(windows_path "$work")
  wine "$tools_dir/click_through.exe" "$setup \"/LOG=$log_windows\\wizard.log\"" >/dev/null 2>&1 &
  wizard=$!
  wait_until "the wizard holds the run lock" grep -q "took the run lock" "$work/wizard.log"
  TUNORA_SETUP_TEST_RUN_LOCK_WAIT_MS=500 refused "an uninstall while a setup runs" 10 lock-held \
    run_command_line "\"$install_dir\\uninstall.exe\" /S \"/LOG=$log_windows\\locked-out.log\""
  # The uninstaller's own last line says why; uninstall.exe's, after it,
  # passes its code on.
  check_log locked-out.log "uninstall\.exe of" "uninstaller of" \
    "exit code 10 INSTALL_IN_PROGRESS \(.*\): another setup or uninstall of Tunora held the run lock .* for 500 ms$" \
    "exit code 10 INSTALL_IN_PROGRESS \(.*\): .*uninstall-in-place\.exe ended with 10$"
  run_command_line "" Cancel || fail "the wizard's Cancel was not taken"
  status=0
  wait $wizard || status=$?
  [ $status -eq 1 ] || fail "the cancelled wizard: exit code $status"
  uninstall_by quiet_entry HKCU
  wait_until_gone "the install folder is gone" "$install_dir_unix"

  # While a setup replaces the uninstallers, it holds them, and so the
  # earlier folder's of an install it moves, until they are run and
  # removed: an uninstall started from one then (uninstall.exe, or
  # uninstall-in-place.exe in place, as uninstall.exe runs it) cannot start
  # (error 32), and the setup ends whole. It moves an install here, over a
  # copy of it. Its moves wait until the uninstalls have been tried.
  earlier_dir='C:\Earlier\Tunora'
  earlier_dir_unix="$drive_c/Earlier/Tunora"
  run_command_line "$setup /S /D=$earlier_dir" || fail "per-user install into $earlier_dir: exit code $?"
  mkdir -p "$(dirname "$install_dir_unix")"
  cp -a "$earlier_dir_unix" "$install_dir_unix"
  (
    status=0
    TUNORA_SETUP_TEST_REPLACE_AFTER="$log_windows\\uninstalls-tried" run_command_line \
      "$setup /S \"/LOG=$log_windows\\replacing.log\" /D=$install_dir" >/dev/null 2>&1 || status=$?
    echo $status >"$work/replacing.exit"
  ) &
  all_held() { [ "$(grep -cs "holding .*uninstall.*\.exe: nothing starts from it meanwhile" "$work/replacing.log")" = 4 ]; }
  wait_until "the setup holds the uninstallers" all_held
  held_uninstalls=("\"$install_dir\\uninstall.exe\" /S" "\"$earlier_dir\\uninstall.exe\" /S"
    "\"$install_dir\\uninstall-in-place.exe\" /S _?=$install_dir")
  for i in 0 1 2; do
    (
      status=0
      run_command_line "${held_uninstalls[i]}" >/dev/null 2>"$work/held-$i.err" || status=$?
      echo $status >"$work/held-$i.exit"
    ) &
  done
  for i in 0 1 2; do
    wait_until "${held_uninstalls[i]} has ended" test -e "$work/held-$i.exit"
    [ "$(cat "$work/held-$i.exit")" = 255 ] && grep -q "error 32" "$work/held-$i.err" ||
      fail "${held_uninstalls[i]}, started while the setup held it: exit code $(cat "$work/held-$i.exit"), $(cat "$work/held-$i.err")"
  done
  touch "$work/uninstalls-tried"
  wait_until "the setup has ended" test -e "$work/replacing.exit"
  [ "$(cat "$work/replacing.exit")" = 0 ] ||
    { cat "$work/replacing.log" >&2; fail "the setup that held the uninstallers: exit code $(cat "$work/replacing.exit")"; }
  check_files "$nsis_staged" "$install_dir_unix" $uninstallers
  check_values "HKCU\\$uninstall_key" "InstallLocation=$install_dir"
  wait_until_gone "the earlier folder is gone" "$drive_c/Earlier"

  # A setup and an uninstall started together, the uninstall up to half a
  # second before or after (seeded): each ends with 0 or 10, never 2 (the
  # setup, holding the run lock, meets the uninstall's programs running,
  # waiting for the lock or ending), and not both with 10; or, while the
  # setup holds uninstall.exe, the uninstall cannot start (255 here), or
  # ends at once with 2 as it starts (it cannot read itself: no line of its
  # log), and the setup ends with 0. What is left is the install, whole, or
  # nothing of it.
  seed=${TUNORA_TEST_SEED:-37}
  echo "seed $seed"
  outcomes=""
  for round in 1 2 3 4 5; do
    key_exists "HKCU\\$uninstall_key" || run_command_line "$setup /S" || fail "per-user install: exit code $?"
    offset_ms=$(awk -v seed="$seed" -v round="$round" 'BEGIN { srand(seed * 100 + round); print int(rand() * 1000) - 500 }')
    rm -f "$work/together-setup.exit" "$work/together-uninstall.exit"
    start_together() {
      (
        status=0
        run_command_line "$2 \"/LOG=$log_windows\\together-$1-$round.log\"" >/dev/null \
          2>"$work/together-$1.err" || status=$?
        echo $status >"$work/together-$1.exit"
      ) &
    }
    if [ "$offset_ms" -lt 0 ]; then
      start_together uninstall "\"$install_dir\\uninstall.exe\" /S"
      sleep "$(printf '0.%03d' $((-offset_ms)))"
      start_together setup "$setup /S"
    else
      start_together setup "$setup /S"
      sleep "$(printf '0.%03d' "$offset_ms")"
      start_together uninstall "\"$install_dir\\uninstall.exe\" /S"
    fi
    wait_until "round $round: the setup has ended" test -e "$work/together-setup.exit"
    wait_until "round $round: the uninstall has ended" test -e "$work/together-uninstall.exit"
    setup_status=$(cat "$work/together-setup.exit") uninstall_status=$(cat "$work/together-uninstall.exit")
    outcome="setup $setup_status, uninstall $uninstall_status (uninstall at $offset_ms ms)"
    echo "round $round: $outcome"
    together_failed() {
      cat "$work/together-setup-$round.log" "$work/together-uninstall-$round.log" >&2
      fail "round $round, $outcome: $1"
    }
    case "$setup_status $uninstall_status" in
    "0 0" | "0 10" | "10 0") ;;
    "0 255") grep -q "error 32" "$work/together-uninstall.err" ||
      together_failed "the uninstall did not start: $(cat "$work/together-uninstall.err")" ;;
    "0 2") [ ! -e "$work/together-uninstall-$round.log" ] ||
      together_failed "the uninstall ran its script" ;;
    *) together_failed "not 0 or 10 each, and not both 10" ;;
    esac
    # Installed, unless the uninstall came last (both 0) or alone (10 0).
    if key_exists "HKCU\\$uninstall_key"; then
      [ "$setup_status" -eq 0 ] || together_failed "the entry stayed after the uninstall alone"
      check_files "$nsis_staged" "$install_dir_unix" $uninstallers
    else
      [ "$uninstall_status" -eq 0 ] || together_failed "no entry after the setup alone"
      wait_until "round $round: the install folder is gone" path_absent "$install_dir_unix"
    fi
    case "$outcomes" in *"($setup_status $uninstall_status)"*) ;; *) outcomes="$outcomes ($setup_status $uninstall_status)" ;; esac
  done
  echo "exit codes seen (setup uninstall):$outcomes"
  key_absent "HKCU\\$uninstall_key" || uninstall_by quiet_entry HKCU
  wait_until "the install folder is gone" path_absent "$install_dir_unix"

  # uninstall.exe without the uninstaller beside it says so, in its log too.
  run_command_line "$setup /S" || fail "per-user install: exit code $?"
  rm "$install_dir_unix/uninstall-in-place.exe"
  snapshot uninstaller-missing
  refused "uninstall.exe without the uninstaller beside it" 7 uninstaller-missing \
    run_command_line "\"$install_dir\\uninstall.exe\" /S \"/LOG=$log_windows\\not-started.log\""
  check_log not-started.log "uninstall\.exe of" \
    "exit code 7 NOT_STARTED \(.*\): .*uninstall-in-place\.exe could not be started$"
}

# While Tunora runs, per user (the per-machine runs take the same steps).
running_copy() {
  start_session
  snapshot before
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  uninstaller="\"$install_dir\\uninstall.exe\""
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  start_tunora "$install_dir"
  snapshot installed
  quiet_entry=$(reg_value "HKCU\\$uninstall_key" QuietUninstallString)
  # The runs' logs (/LOG=), outside the prefix that the snapshots hold.
  log_windows=$(windows_path "$work")

  # Refused: silent without /CloseTunora, or the offer to close it declined.
  while IFS='|' read -r what command buttons; do
    IFS=';' read -ra clicks <<<"$buttons"
    refused "$what while Tunora runs" 2 installed run_command_line "$command" "${clicks[@]}"
  done <<ROWS
a silent install|$setup /S "/LOG=$log_windows\\refused.log"|
a silent uninstall, uninstall.exe /S|$uninstaller /S|
an install, its offer to close Tunora declined|$setup|Install;$decline_closing
an uninstall by a double-click, its offer to close Tunora declined|$uninstaller|Uninstall;$decline_closing
ROWS

  # The log says what was running, and last, the exit code and why.
  check_log refused.log "Tunora is running" "exit code 2 BLOCKED \(.*\): Tunora is running \(1 copy: process [0-9]+\)$"

  # Taken: Tunora is asked to close, ends as it does when its window closes,
  # and the run goes on.
  run_command_line "$setup /S /CloseTunora \"/LOG=$log_windows\\update.log\"" ||
    fail "silent install closing Tunora: exit code $?"
  check_log update.log "Tunora is running \(1 copy" "asked Tunora to close .*: none runs now" \
    "the earlier version's uninstaller .* ended with 0" "[0-9]* files in $(printf '%s' "$install_dir" | sed 's/\\/\\\\/g')" \
    "started .*tunora\.exe again, as the user" "exit code 0 DONE \(done\)$"
  tunora_ended_with 0 "closed by the silent setup"
  same_as_snapshot installed reinstalled "a reinstall over the closed Tunora"
  start_tunora "$install_dir"
  run_command_line "$setup" Install OK Finish || fail "install closing Tunora on OK: exit code $?"
  tunora_ended_with 0 "closed by the setup on OK"
  start_tunora "$install_dir"
  # The entry's quiet command closes Tunora: nobody is there to.
  run_command_line "$quiet_entry \"/LOG=$log_windows\\uninstall.log\"" ||
    fail "silent uninstall closing Tunora: exit code $?"
  key_absent "HKCU\\$uninstall_key" || fail "the silent uninstall closing Tunora returned before it was done"
  # The uninstaller's last line, then uninstall.exe's.
  check_log uninstall.log "uninstall\.exe of" "uninstaller of" "Tunora is running \(1 copy" \
    "asked Tunora to close .*: none runs now" "exit code 0 DONE \(done\)$" "ended with 0$" \
    "exit code 0 DONE \(done\)$"
  tunora_ended_with 0 "closed by the silent uninstaller"
  # The folders go once the uninstaller has ended (its remover's work), the
  # user's programs folder last, as this install created it.
  wait_until_gone "the user's programs folder is gone" "$user_profile_unix/AppData/Local/Programs"
  same_as_snapshot before after "an uninstall that closed Tunora"

  # Checked again right before files are written: Tunora starts while the
  # wizard is open, and is closed when the install begins.
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  (
    status=0
    run_command_line "$setup" || status=$?
    echo $status >"$work/setup.exit"
  ) &
  # The wizard, a dialog whose caption (NSIS's English one) ends in a space.
  wine "$tools_dir/wait_for_window.exe" "Tunora Setup " "#32770" || fail "no setup wizard"
  start_tunora "$install_dir"
  run_command_line "" Install OK Finish || fail "clicking through the install: exit code $?"
  wait_until "the setup has ended" test -e "$work/setup.exit"
  [ "$(cat "$work/setup.exit")" -eq 0 ] || fail "install closing Tunora started meanwhile: exit code $(cat "$work/setup.exit")"
  tunora_ended_with 0 "closed by the setup as it began to install"
  close_started_tunora "$install_dir"
}

# While a Tunora runs that hangs, or is not ours to open, per user.
running_copy_hung_or_not_ours() {
  start_session
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  uninstaller="\"$install_dir\\uninstall.exe\""
  log_windows=$(windows_path "$work")
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  # As the other cases take it: once Tunora has run.
  start_tunora "$install_dir"
  snapshot installed
  close_tunora

  # A Tunora that hangs when asked to end: an interactive run gives up after
  # its wait and offers Retry or Cancel; a silent one with /CloseTunora ends
  # it, as Restart Manager's forced shut-down does, and goes on. The runs
  # wait a second for it, not their 15 and 10 seconds.
  export TUNORA_SETUP_TEST_CLOSE_WAIT_MS=1000
  in_background env TUNORA_STANDIN_HANG=0x0011 wine "$install_dir\\tunora.exe"
  wine "$tools_dir/wait_for_window.exe" Tunora || fail "no Tunora window"
  refused "an install closing a hung Tunora, then cancelled" 2 installed run_command_line "$setup" Install OK \
    "Cancel@then choose Retry."
  tunora_has_ended && fail "the hung Tunora ended although the install was cancelled"
  # Its log cannot be written: the run goes on all the same.
  run_command_line "$setup /S /CloseTunora \"/LOG=$log_windows\\no such folder\\setup.log\"" ||
    fail "silent install ending a hung Tunora, its log unwritable: exit code $?"
  # Hung for good: only the setup can have ended it. (The exit code that
  # TerminateProcess gives does not reach Linux.)
  wait_until "the silent setup has ended the hung Tunora" tunora_has_ended
  same_as_snapshot installed hung-ended "a reinstall over the hung Tunora"
  unset TUNORA_SETUP_TEST_CLOSE_WAIT_MS
  close_started_tunora "$install_dir"

  # A copy that this user may not open (another account's, or one started
  # elevated) is not closed, whatever the switches; its files are in use,
  # so nothing is changed.
  rm -f "$work/stop-unopenable"
  in_background wine "$tools_dir/run_unopenable.exe" \
    "$(windows_path "$work/stop-unopenable")" "\"$install_dir\\tunora.exe\""
  wine "$tools_dir/wait_for_window.exe" Tunora || fail "no Tunora window"
  while IFS='|' read -r what command; do
    refused "$what while a Tunora that is not ours to open runs" 2 installed run_command_line "$command"
  done <<ROWS
a silent install closing Tunora|$setup /S /CloseTunora "/LOG=$log_windows\\in-use.log"
a silent uninstall closing Tunora|$uninstaller /S /CloseTunora
ROWS
  # The copy holds the mutex, and the install's files (its image and
  # libraries): the log names the file in use.
  check_log in-use.log "exit code 2 BLOCKED \(.*\): .* (is in use|cannot be held) \(error [0-9]+\)"
  touch "$work/stop-unopenable"
  # 0 only when the copy still ran until the test stopped it.
  tunora_ended_with 0 "the copy not ours to open, ended by the test"
}

# A per-user uninstall leaves the temporary folder as it found it. Its
# removal of the uninstallers, held back until a new install has written
# its own, leaves those: the new install can still be uninstalled.
uninstall_leaves_nothing() {
  start_session
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  install_dir_unix="$user_profile_unix/AppData/Local/Programs/Tunora"
  temp_unix="$drive_c/${user_temp#./}"
  ls -A "$temp_unix" >"$work/temp-before"
  same_temp() { ls -A "$temp_unix" | cmp -s - "$work/temp-before"; }
  snapshot before
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  uninstall_leaves before quiet_entry HKCU "$install_dir" "$install_dir_unix"
  wait_until "the temporary folder is as the uninstall found it" same_temp

  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  TUNORA_SETUP_TEST_REMOVER_DELAY_MS=3000 run_command_line "\"$install_dir\\uninstall.exe\" /S" ||
    fail "uninstall with its removal held back: exit code $?"
  run_command_line "$setup /S" || fail "install right after the uninstall: exit code $?"
  wait_until "the held-back removal has ended" same_temp
  check_files "$nsis_staged" "$install_dir_unix" $uninstallers

  # An update holds the instance mutex until tunora.exe is the new file: a
  # launch waiting on the mutex meanwhile gets it only then.
  printf old >>"$install_dir_unix/tunora.exe"
  observer_image=$(windows_path "$tools_dir/installer_support_test.exe")
  wine "$tools_dir/installer_support_test.exe" --child copies-at-instance "$install_dir\\tunora.exe" \
    "$(windows_path "$work/tunora-at-instance.exe")" >"$work/observer.out" 2>&1 &
  observer=$!
  observer_runs() { wine "$tools_dir/parent_process.exe" "$observer_image" >/dev/null 2>&1; }
  wait_until "the launch waits for the instance mutex" observer_runs
  run_command_line "$setup /S" || fail "silent update: exit code $?"
  status=0
  wait $observer || status=$?
  [ $status -eq 0 ] || { cat "$work/observer.out" >&2; fail "the launch waiting for the update's hold: exit code $status"; }
  cmp "$work/tunora-at-instance.exe" "$nsis_staged/tunora.exe" >&2 ||
    fail "a launch that had the instance mutex from the update found tunora.exe not yet the new file"

  # The replaced install's uninstaller failing, its files in use (2) or
  # otherwise, or hung (ended once its bound, shortened here, is over), ends
  # the update with 4, and the log's last line gives what became of it: it
  # runs once the new files are in place and registered, so that the
  # install (of the same files here) is as before either way. A copy of
  # installer_support_test.exe stands in for it; the update replaces it
  # with its own uninstaller each time.
  cp "$install_dir_unix/uninstall-in-place.exe" "$work/uninstall-in-place.exe"
  snapshot uninstaller-fails
  log_windows=$(windows_path "$work")
  export TUNORA_SETUP_TEST_EARLIER_UNINSTALL_WAIT_MS=2000
  for code in 2 5 hang; do
    cp "$tools_dir/installer_support_test.exe" "$install_dir_unix/uninstall-in-place.exe"
    export TUNORA_TEST_UNINSTALLER_EXIT_CODE=$code
    refused "an update whose earlier uninstaller ends with $code" 4 uninstaller-fails \
      run_command_line "$setup /S \"/LOG=$log_windows\\earlier-$code.log\""
    became="ended with $code"
    [ $code != hang ] || became="did not end within 2000 ms, and was ended"
    check_log "earlier-$code.log" \
      "exit code 4 UPGRADE_FAILED \(.*\): the earlier version's uninstaller .*uninstall-in-place\.exe $became$"
  done
  unset TUNORA_TEST_UNINSTALLER_EXIT_CODE TUNORA_SETUP_TEST_EARLIER_UNINSTALL_WAIT_MS
  cp "$work/uninstall-in-place.exe" "$install_dir_unix/uninstall-in-place.exe"
  uninstall_by quiet_entry HKCU
  wait_until_gone "the install folder is gone" "$install_dir_unix"
  wait_until "the temporary folder is as before" same_temp

  # The run's own log inside the install folder: an update in place and the
  # uninstall leave it where it is, and end with 0.
  log_windows=$(windows_path "$work")
  for run in install update; do
    run_command_line "$setup /S \"/LOG=$install_dir\\setup.log\"" ||
      fail "an $run logging into the install folder: exit code $?"
  done
  check_files "$nsis_staged" "$install_dir_unix" setup.log $uninstallers
  run_command_line "\"$install_dir\\uninstall.exe\" /S \"/LOG=$install_dir\\setup.log\"" ||
    fail "an uninstall logging into the install folder: exit code $?"
  wait_until "the uninstallers are gone" path_absent "$install_dir_unix/uninstall.exe"
  [ "$(ls -A "$install_dir_unix")" = setup.log ] || fail "the uninstall left $(ls -A "$install_dir_unix")"
  # The update's end, the uninstaller's and uninstall.exe's.
  [ "$(grep -c 'exit code 0 DONE' "$install_dir_unix/setup.log")" -eq 3 ] ||
    { cat "$install_dir_unix/setup.log" >&2; fail "the log in the install folder lacks the update's or the uninstall's end"; }
  # With the folders the log kept (the user's programs folder, which the
  # install had created).
  rm -r "$install_dir_unix"
  rmdir "$(dirname "$install_dir_unix")"

  # An update killed right after a step of its moves (a power loss, a
  # management agent's timeout), the first, one midway (seeded) and the
  # last: the entry's uninstall ends with 0 and leaves nothing. Killed
  # midway, the next setup makes the install whole. (Every step, against
  # the library: installer_support_test's replacement_killed_at_each_step.)
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  run_command_line "$setup /S \"/LOG=$log_windows\\steps.log\"" || fail "silent update: exit code $?"
  steps=$(tr -d '\r' <"$work/steps.log" | sed -n 's/.*moved the new files from .* (\([0-9]*\) steps)$/\1/p')
  [ "${steps:-0}" -gt 3 ] || { cat "$work/steps.log" >&2; fail "the update's log does not say how many steps it took"; }
  seed=${TUNORA_TEST_SEED:-29}
  middle=$(awk -v seed="$seed" -v steps="$steps" 'BEGIN { srand(seed); print 2 + int(rand() * (steps - 2)) }')
  echo "seed $seed: the update takes $steps steps, killed after steps 1, $middle and $steps"
  for step in 1 "$middle" "$steps" "$middle"; do
    status=0
    TUNORA_SETUP_TEST_END_AT_STEP=$step run_command_line "$setup /S" || status=$?
    [ $status -ne 0 ] || fail "the update to be killed after step $step ended with 0"
    # NSIS's plugin folder, which only the setup removes as it ends.
    rm -rf "$drive_c/Program Files"/ns*.tmp
    [ -e "$install_dir_unix/uninstall.exe" ] && [ -e "$install_dir_unix/uninstall-in-place.exe" ] ||
      fail "killed after step $step, the install has no uninstaller to run"
    if [ "$step" = "$middle" ] && [ -n "${uninstalled_midway:-}" ]; then
      run_command_line "$setup /S" || fail "the setup after an update killed after step $step: exit code $?"
      check_files "$nsis_staged" "$install_dir_unix" $uninstallers
      continue
    fi
    [ "$step" != "$middle" ] || uninstalled_midway=1
    uninstall_leaves before quiet_entry HKCU "$install_dir" "$install_dir_unix"
    run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  done
  uninstall_by quiet_entry HKCU
  wait_until "the install folder is gone" path_absent "$install_dir_unix"

  # A write that fails after the checks (a file where the install's data
  # folder goes) ends the install with 8, never 0.
  mkdir -p "$install_dir_unix"
  echo "not a folder" >"$install_dir_unix/data"
  status=0
  run_command_line "$setup /S" || status=$?
  [ $status -eq 8 ] || fail "an install whose writes failed: exit code $status, expected 8"
}

# Every end short of done leaves Tunora as it was found: a wizard cancelled
# before its install step never closed it; a run that closed it and then
# refused (a file in use) starts it again, as the user, and changes nothing.
leave_tunora_as_found() {
  start_session
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  start_tunora "$install_dir"
  snapshot installed
  while IFS='|' read -r what command buttons; do
    # shellcheck disable=SC2086 # the buttons, one word each
    refused "$what" 1 installed run_command_line "$command" $buttons
    tunora_has_ended && fail "$what: Tunora was closed"
  done <<ROWS
the setup, cancelled on its first page|$setup "/LOG=$(windows_path "$work")\\cancelled.log"|Cancel
the uninstaller, cancelled on its first page|"$install_dir\\uninstall.exe"|Cancel
ROWS
  check_log cancelled.log "exit code 1 CANCELLED \(cancelled in the wizard\)$"

  # A file of the install held without sharing: the run closes Tunora, finds
  # the file in use, refuses, and starts Tunora again.
  rm -f "$work/held"
  wine "$tools_dir/installer_support_test.exe" --child holds "$install_dir\\data\\app.so" \
    "$(windows_path "$work/held")" >/dev/null 2>&1 &
  holder=$!
  wait_until "the file is held" test -e "$work/held"
  refused "a silent install closing Tunora, a file in use" 2 installed \
    without_admin_rights "$setup /S /CloseTunora \"/LOG=$(windows_path "$work")\\refused.log\""
  # Its log names the file, and says what the system says of who holds it
  # (Wine's Restart Manager names nobody).
  check_log refused.log "asked Tunora to close .*: none runs now" \
    "app\.so is in use \(error [0-9]+\); Restart Manager" "started .*tunora\.exe again, as the user" \
    "exit code 2 BLOCKED \(.*\): .*app\.so is in use \(error [0-9]+\); Restart Manager"
  tunora_ended_with 0 "closed by the refused install"
  tunora_window "$install_dir" || fail "Tunora did not come back after the refused install"

  # The same with a file of the install gone (as a removal that stopped half
  # way leaves it): Tunora is not started from that folder.
  install_dir_unix="$user_profile_unix/AppData/Local/Programs/Tunora"
  rm "$install_dir_unix/data/flutter_assets/AssetManifest.json"
  status=0
  without_admin_rights "$setup /S /CloseTunora" || status=$?
  [ $status -eq 2 ] || fail "a silent install closing Tunora, a file in use and one gone: exit code $status, expected 2"
  tunora_gone "$install_dir" || fail "Tunora was started again from a folder that lacks a file"
  kill $holder 2>/dev/null || true
  wait $holder 2>/dev/null || true

  # A library held without sharing once the uninstaller has checked the files
  # and begun to remove them (the shortcut goes first): the uninstall ends
  # with 8, and tunora.exe, removed first, is not there to start. The
  # library is flutter_windows.dll, which sorts before tunora.exe. A holder
  # that comes too late (the machine busy) finds it gone, the uninstall ends
  # with 0, and it is tried again.
  shortcut="$user_profile\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Tunora.lnk"
  for try in 1 2 3 4 5; do
    run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
    start_tunora "$install_dir"
    rm -f "$work/held"
    wine "$tools_dir/installer_support_test.exe" --child holds_once_gone \
      "$install_dir\\flutter_windows.dll" "$(windows_path "$work/held")" "$shortcut" >/dev/null 2>&1 &
    holder=$!
    status=0
    run_command_line "\"$install_dir\\uninstall.exe\" /S /CloseTunora" || status=$?
    tunora_ended_with 0 "closed by the uninstall"
    [ $status -eq 0 ] || break
    echo "try $try: the library was removed before it could be held"
    wait $holder 2>/dev/null || true
    [ $try -lt 5 ] || fail "the library could not be held in the middle of the removal, in 5 tries"
  done
  [ $status -eq 8 ] || fail "an uninstall whose removal of a held library failed: exit code $status, expected 8"
  wait_until "the library is held" test -e "$work/held"
  [ ! -e "$install_dir_unix/tunora.exe" ] || fail "the uninstall that failed left tunora.exe"
  [ -e "$install_dir_unix/flutter_windows.dll" ] || fail "the held library is gone"
  tunora_gone "$install_dir" || fail "Tunora was started from the half-removed folder"
  kill $holder 2>/dev/null || true
  wait $holder 2>/dev/null || true

  # Moved by /D= (onto a disk of its own) over a running copy of the install
  # it replaces: that copy is found and closed, and Tunora comes back from
  # the new folder. The setup first mends the half-removed install.
  run_command_line "$setup /S" || fail "silent per-user install over a half-removed one: exit code $?"
  start_tunora "$install_dir"
  disk="$work/disk"
  mkdir "$disk"
  mount -t tmpfs -o size=16m tmpfs "$disk"
  trap '"$source_dir/scripts/wine_session.sh" "$work/session" stop; umount "$disk"; rm -rf "$work"' EXIT
  ln -s "$disk" "$WINEPREFIX/dosdevices/x:"
  moved_dir='X:\Tunora'
  run_command_line "$setup /S /CloseTunora /D=$moved_dir" ||
    fail "a silent install into another folder closing Tunora: exit code $?"
  tunora_ended_with 0 "closed by the install into another folder"
  check_files "$nsis_staged" "$disk/Tunora" $uninstallers
  [ ! -e "$user_profile_unix/AppData/Local/Programs/Tunora/tunora.exe" ] ||
    fail "the replaced install's tunora.exe is still there"
  tunora_window "$moved_dir" || fail "Tunora did not come back from the new folder"

  # A write that fails after the checks (the disk full), over a running copy
  # that the run closed: 11, and Tunora back. The install has lost its
  # uninstallers, so that none frees the disk first.
  close_started_tunora "$moved_dir"
  start_tunora "$moved_dir"
  rm "$disk/Tunora/uninstall.exe" "$disk/Tunora/uninstall-in-place.exe"
  dd if=/dev/zero of="$disk/filler" bs=64k 2>/dev/null || true
  status=0
  run_command_line "$setup /S /CloseTunora /D=$moved_dir" || status=$?
  [ $status -eq 11 ] || fail "an install whose write failed over a running Tunora: exit code $status, expected 11 (disk full)"
  tunora_ended_with 0 "closed by the install whose write failed"
  tunora_window "$moved_dir" || fail "Tunora did not come back after the install whose write failed"
  close_started_tunora "$moved_dir"
}

# A copy started by another spelling of its path (its short name, a drive
# letter mapped onto the install folder) is the install's, and is closed.
closing_by_any_spelling() {
  start_session
  run_command_line "$setup /S /AllUsers" || fail "silent per-machine install: exit code $?"
  short_dir=$(winepath -s 'C:\Program Files\Tunora' | tr -d '\r' | sed 's|\\$||')
  ln -s "$drive_c/Program Files/Tunora" "$WINEPREFIX/dosdevices/t:"
  for spelling in "$short_dir" 'T:'; do
    [ "$spelling" != 'C:\Program Files\Tunora' ] || fail "no other spelling than the long path"
    in_background wine "$spelling\\tunora.exe"
    tunora_window "$spelling" || fail "no Tunora window, started as $spelling"
    run_command_line "$setup /S /AllUsers /CloseTunora" ||
      fail "closing Tunora started as $spelling\\tunora.exe: exit code $?"
    tunora_ended_with 0 "started as $spelling\\tunora.exe, closed by the setup"
    wine "$system32/taskkill.exe" /f /im tunora.exe >/dev/null 2>&1 || true
  done

  # Installed as M:\Tunora, uninstalled as C:\mirror\Tunora (M: mapped onto
  # C:\mirror): the entry, the shortcut and the scheme, which name M:, go.
  mkdir "$drive_c/mirror"
  ln -s "$drive_c/mirror" "$WINEPREFIX/dosdevices/m:"
  snapshot before-mirror
  run_command_line "$setup /S /D=M:\\Tunora" || fail "per-user install into M:\\Tunora: exit code $?"
  check_values "HKCU\\$uninstall_key" 'InstallLocation=M:\Tunora'
  check_scheme 'HKCU\Software\Classes' 'M:\Tunora'
  uninstall_leaves before-mirror other_spelling HKCU 'C:\mirror\Tunora' "$drive_c/mirror/Tunora"
}

# A copy of the other mode's install is another program: a setup and an
# uninstall of one mode, told to close Tunora, neither wait for that copy nor
# close it, and end with 0; per user beside a per-machine copy, and the
# reverse. Meanwhile a program of the user's overwrites every program that
# appears in the user's temporary folder with a library of its own, which
# notes when it is loaded: nothing the runs load or start comes from there.
other_mode_copy() {
  start_session
  user_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  machine_dir='C:\Program Files\Tunora'
  temp_windows=$(windows_path "$drive_c/${user_temp#./}")
  export RACING_PAYLOAD_MARKER
  RACING_PAYLOAD_MARKER=$(windows_path "$work/payload-ran")
  rm -f "$work/stop-racing"
  wine "$tools_dir/racing_writer.exe" "$temp_windows" "$(windows_path "$tools_dir/racing_payload.dll")" \
    "$(windows_path "$work/stop-racing")" >"$work/racing.out" 2>&1 &
  racer=$!
  while IFS='|' read -r what running_switches running_dir switches dir root; do
    run_command_line "$setup /S $running_switches" || fail "$what: installing the other mode: exit code $?"
    start_tunora "$running_dir"
    status=0
    run_command_line "$setup /S $switches /CloseTunora" || status=$?
    [ $status -eq 0 ] || { cat "$work/racing.out"; fail "$what: the setup closing Tunora: exit code $status"; }
    check_files "$nsis_staged" "$(unix_path "$dir")" $uninstallers
    tunora_runs "$running_dir" || fail "$what: the setup closed the other mode's copy"
    status=0
    run_command_line "\"$dir\\uninstall.exe\" /S /CloseTunora" || status=$?
    [ $status -eq 0 ] || { cat "$work/racing.out"; fail "$what: the uninstall closing Tunora: exit code $status"; }
    key_absent "$root\\$uninstall_key" || fail "$what: the uninstall returned before it was done"
    tunora_has_ended && fail "$what: the other mode's copy ended"
    # The uninstallers go once the uninstall has ended (its remover's work).
    wait_until_gone "$what: the install folder is gone" "$(unix_path "$dir")"
    close_tunora
  done <<ROWS
per user beside a per-machine copy|/AllUsers|$machine_dir||$user_dir|HKCU
per machine beside a per-user copy||$user_dir|/AllUsers|$machine_dir|HKLM
ROWS
  touch "$work/stop-racing"
  status=0
  wait $racer || status=$?
  cat "$work/racing.out"
  [ $status -eq 0 ] || fail "the racing writer: exit code $status"
  [ ! -e "$work/payload-ran" ] || fail "a library that the racing writer wrote was loaded"
}

# Tunora started again and again (seeded) while a silent update runs: the
# update replaces every file and ends with 0, or refuses with 2 and changes
# none; never 0 with an old file, never 4 or 8.
update_while_tunora_restarts() {
  start_session
  seed=${TUNORA_TEST_SEED:-21}
  echo "seed $seed"
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  install_dir_unix="$user_profile_unix/AppData/Local/Programs/Tunora"
  run_command_line "$setup /S" || fail "silent per-user install: exit code $?"
  outcomes=""
  for round in 1 2 3; do
    # The installed files, marked as an earlier version's.
    find "$install_dir_unix" -type f ! -name 'uninstall*' -exec sh -c 'printf old >>"$1"' _ {} \;
    (cd "$install_dir_unix" && find . -type f -exec sha256sum {} + | sort) >"$work/old.sums"
    rm -f "$work/stop-launching"
    (
      launch=0
      while [ ! -e "$work/stop-launching" ]; do
        launch=$((launch + 1))
        wine "$install_dir\\tunora.exe" >/dev/null 2>&1 &
        sleep "$(awk -v seed="$seed" -v round="$round" -v launch="$launch" \
          'BEGIN { srand(seed * 10000 + round * 100 + launch); printf "0.%03d", 300 + int(rand() * 500) }')"
      done
    ) &
    launcher=$!
    wait_until "a Tunora runs" any_tunora_process
    wait_until "a Tunora runs" tunora_runs "$install_dir"
    status=0
    without_admin_rights "$setup /S /CloseTunora" || status=$?
    touch "$work/stop-launching"
    wait $launcher
    case $status in
    0) check_files "$nsis_staged" "$install_dir_unix" $uninstallers ;;
    2)
      (cd "$install_dir_unix" && find . -type f -exec sha256sum {} + | sort) | diff "$work/old.sums" - >&2 ||
        fail "round $round: refused with 2, but files changed"
      ;;
    *) fail "round $round: the update ended with exit code $status" ;;
    esac
    case "$outcomes" in *"$status"*) ;; *) outcomes="$outcomes $status" ;; esac
    wine "$system32/taskkill.exe" /f /im tunora.exe >/dev/null 2>&1 || true
    wait_until_tunora_gone "every Tunora has ended" "$install_dir"
  done
  echo "exit codes seen:$outcomes"
}

# The stand-in engine's log lines, each after the id of the process that
# wrote it.
# engine_process <log> <which>: the id of the first or last process that
# created an engine.
engine_process() {
  grep " FlutterDesktopEngineCreate " "$1" | if [ "$2" = first ]; then head -1; else tail -1; fi | cut -d ' ' -f 1
}

# A silent update with /CloseTunora over a Tunora that keeps its window on
# WM_CLOSE, as one living in the tray does: the old copy is asked to end the
# way Restart Manager asks, releases its engine and ends with 0; the new
# version comes up afterwards with no arguments, started by the process the
# user ran (per machine: the one that started the elevated copy). A program
# whose window has the host's class and title gets none of the messages.
# Wine's user is an administrator and every process elevated: the rights
# check is made to say no, so that the setup takes itself for the user's own.
update_over_running_copy() {
  start_session
  calls="$work/calls.log"
  TUNORA_STANDIN_LOG=$(windows_path "$calls")
  export TUNORA_STANDIN_LOG TUNORA_STANDIN_HANDLED=0x10=0
  impostor_log="$work/impostor.log"
  wine "$tools_dir/class_impostor.exe" "$(windows_path "$impostor_log")" &
  impostor=$!
  wait_until "the other program's window is up" test -e "$impostor_log"

  while IFS='|' read -r mode root install_dir install elsewhere update buttons; do
    rm -f "$calls"
    # shellcheck disable=SC2086 # the options, one word each
    run_command_line "$setup /S $install" || fail "$mode install: exit code $?"
    start_tunora "$install_dir"
    old_copy=$(engine_process "$calls" first)
    # shellcheck disable=SC2086 # the flag and the buttons, one word each
    status=0
    without_admin_rights $elsewhere "$setup $update" $buttons >"$work/update.out" || status=$?
    [ $status -eq 0 ] || { cat "$work/update.out" >&2; fail "$mode update over the running Tunora: exit code $status"; }
    tunora_ended_with 0 "$mode: closed by the update"
    grep -q "^$old_copy FlutterDesktopViewControllerDestroy " "$calls" ||
      { cat "$calls" >&2; fail "$mode: the closed copy did not release its engine"; }
    tunora_window "$install_dir" || fail "$mode: Tunora did not come back after the update"
    new_copy=$(engine_process "$calls" last)
    [ "$new_copy" != "$old_copy" ] || fail "$mode: no new copy of Tunora"
    grep -q "^$new_copy FlutterDesktopEngineCreate .* argc=0 argv=null " "$calls" ||
      { cat "$calls" >&2; fail "$mode: the new copy was started with arguments"; }
    started=$(sed -n 's/^started process //p' "$work/update.out" | tr -d '\r')
    parent=$(wine "$tools_dir/parent_process.exe" "$install_dir\\tunora.exe" | tr -d '\r')
    [ "$parent" = "$started" ] ||
      fail "$mode: Tunora was started by process $parent, expected the setup the user ran ($started)"
    # The uninstaller closes it the same way.
    quiet_entry=$(reg_value "$root\\$uninstall_key" QuietUninstallString)
    run_command_line "$quiet_entry" ||
      fail "$mode: uninstall closing the new copy: exit code $?"
    tunora_gone "$install_dir" || fail "$mode: the new copy still runs after the uninstall"
  done <<ROWS
per user|HKCU|$user_profile\\AppData\\Local\\Programs\\Tunora|||/S /CloseTunora|
per machine|HKLM|C:\\Program Files\\Tunora|/AllUsers|--elsewhere|/AllUsers /CloseTunora|Install Finish
ROWS

  [ ! -s "$impostor_log" ] || { cat "$impostor_log" >&2; fail "the other program's window got messages"; }
  kill -0 $impostor 2>/dev/null || fail "the other program ended"
  kill $impostor
}

# tunora_entries: the Apps & features entries named Tunora, machine-wide and
# the user's, one key a line.
tunora_entries() {
  for root in HKLM HKCU; do
    reg_query "$work/entries.out" "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s || continue
    awk '/^HKEY_/ { key = $0 } /^    DisplayName    REG_SZ    Tunora$/ { print key }' "$work/entries.out"
  done
}
count_entries() { tunora_entries | wc -l; }

upgrade() {
  start_session
  snapshot before
  shortcuts="$user_profile_unix/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  user_install="$user_profile_unix/AppData/Local/Programs/Tunora"
  lower_setup="\"$(windows_path "$lower_dir/$lower_package_name-setup.exe")\""
  run_command_line "$lower_setup /S" || fail "lower version install"
  [ -f "$user_install/retired.txt" ] || fail "the lower version did not install its own file"
  # The lower version is the signed build: so are the programs it installed.
  for program in tunora.exe $uninstallers; do
    osslsigncode verify -CAfile "$lower_dir/certificate.pem" -in "$user_install/$program" >/dev/null 2>&1 ||
      fail "the installed $program is not signed"
  done
  run_command_line "$setup /S" || fail "upgrade install: exit code $?"
  check_files "$nsis_staged" "$user_install" $uninstallers
  check_values "HKCU\\$uninstall_key" "DisplayVersion=$display_version"
  [ "$(count_entries)" -eq 1 ] || fail "NSIS upgrade: $(count_entries) entries"
  [ "$(find "$shortcuts" -name '*.lnk' | wc -l)" -eq 1 ] || fail "NSIS upgrade: not one shortcut"
  snapshot upgraded
  refused "the lower build over this one" 6 upgraded run_command_line "$lower_setup /S"
  uninstall_leaves before quiet_entry HKCU "$user_profile\\AppData\\Local\\Programs\\Tunora" "$user_install"

  # Windows Installer compares three version fields: builds that differ in
  # the fourth replace each other, whichever is installed first.
  machine_install="$drive_c/Program Files/Tunora"
  lower_msi=$(windows_path "$lower_dir/$lower_package_name.msi")
  wine "$system32/msiexec.exe" /i "$lower_msi" /qn || fail "lower version MSI"
  [ -f "$machine_install/retired.txt" ] || fail "the lower version MSI did not install its own file"
  wine "$system32/msiexec.exe" /i "$(windows_path "$msi_package")" /qn || fail "MSI upgrade: exit code $?"
  check_files "$msi_staged" "$machine_install"
  [ "$(count_entries)" -eq 1 ] || fail "MSI upgrade: $(count_entries) entries"
  # In the user's Start menu under Wine, as in the msi case.
  [ "$(find "$shortcuts" -name '*.lnk' | wc -l)" -eq 1 ] || fail "MSI upgrade: not one shortcut"
  wine "$system32/msiexec.exe" /i "$lower_msi" /qn || fail "the lower build's MSI over this one: exit code $?"
  [ -f "$machine_install/retired.txt" ] || fail "the lower build's MSI did not replace this one"
  [ "$(count_entries)" -eq 1 ] || fail "MSI, lower build again: $(count_entries) entries"
  wine "$system32/msiexec.exe" /x "$lower_msi" /qn || fail "MSI uninstall: exit code $?"
  same_as_snapshot before after-msi "MSI upgrade, then uninstall"
}

msi() {
  start_session
  snapshot before
  msi_windows=$(windows_path "$msi_package")
  wine "$system32/msiexec.exe" /i "$msi_windows" /qn || fail "msiexec /i: exit code $?"
  install_dir='C:\Program Files\Tunora'
  check_files "$msi_staged" "$drive_c/Program Files/Tunora"
  # Measured: Wine 8's Windows Installer puts ProgramMenuFolder in the user's
  # Start menu even for a per-machine package (Windows uses the common one).
  check_shortcut "$user_profile_unix/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" "$install_dir"
  entry=$(tunora_entries)
  [ "$(count_entries)" -eq 1 ] || fail "not one Apps & features entry: $entry"
  # Windows Installer shows ProductVersion, which has no room for "+".
  check_values "$entry" "DisplayName=Tunora" "DisplayVersion=$project_version" "Publisher=Tunora"
  check_scheme 'HKLM\Software\Classes' "$install_dir"
  launch_by_link
  close_tunora

  # One owner for Program Files\Tunora and the machine's link scheme.
  snapshot msi-installed
  refused "a per-machine NSIS install over the MSI" 5 msi-installed run_command_line "$setup /S /AllUsers"
  # The uninstalling user's autostart value for the MSI's tunora.exe, spelled
  # otherwise, and its Startup page twin go with it (the snapshot has
  # neither), as with the setup's uninstall; its log says so.
  reg_import "$(reg_key "$run_key")" "\"Tunora\"=$(reg_expand_string '%ProgramFiles%\TUNORA\tunora.exe --minimized')" \
    "$(reg_key "$startup_approved_key")" '"Tunora"=hex:02,00,00,00,00,00,00,00,00,00,00,00'
  wine "$system32/msiexec.exe" /x "$msi_windows" /qn /l*v 'C:\msi.log' || fail "msiexec /x: exit code $?"
  grep -qaF 'Tunora: removed the user'"'"'s autostart value Tunora' "$drive_c/msi.log" ||
    { iconv -f UTF-16LE -t UTF-8 "$drive_c/msi.log" 2>/dev/null | grep -qF "Tunora: removed the user's autostart value Tunora"; } ||
    { cat "$drive_c/msi.log" >&2; fail "msiexec /x did not log the autostart value's removal"; }
  rm "$drive_c/msi.log"
  same_as_snapshot before after "msiexec /x"

  run_command_line "$setup /S /AllUsers" || fail "per-machine NSIS install: exit code $?"
  snapshot nsis-installed
  # 1603, a fatal error; Wine hands its low byte to Linux.
  wine "$system32/msiexec.exe" /i "$msi_windows" /qn /l*v 'C:\msi.log' && exit_code=0 || exit_code=$?
  [ $exit_code -eq 67 ] || fail "the MSI over a per-machine NSIS install: exit code $exit_code, expected 1603"
  grep -qF 'SETUP_INSTALL_FOUND = C:\Program Files\Tunora' "$drive_c/msi.log" ||
    { cat "$drive_c/msi.log" >&2; fail "the MSI did not find the NSIS install"; }
  rm "$drive_c/msi.log"
  same_as_snapshot nsis-installed msi-refused "the MSI over a per-machine NSIS install"
}

# drive_empty <unix folder>: nothing was left on a drive the setup refused.
drive_empty() { [ -z "$(ls -A "$1")" ] || fail "the refused run left $(ls -A "$1") on $1"; }

# A session with tmpfs drives for the cases of an install that stays whole,
# and the prefix's snapshot "before".
start_session_with_drives() {
  start_session
  # tmpfs drives: read-only (with room, so that the directory page lets the
  # install go on); too small for the new files; big enough for one install
  # and, once it is made, too small for a second copy beside it (fill_drive_f).
  # And one with room for the new files, each counted up to a whole
  # cluster, and a little more, but not for the uninstallers beside them.
  files_room=$(find "$nsis_staged" -type f -printf '%s\n' | awk '{ sum += $1 + 4096 } END { print int(sum / 4096) * 4096 + 65536 }')
  for drive in r t f u; do mkdir "$work/drive-$drive"; done
  mount -t tmpfs -o size=64m,ro tmpfs "$work/drive-r"
  mount -t tmpfs -o size=2500k tmpfs "$work/drive-t"
  mount -t tmpfs -o size=64m tmpfs "$work/drive-f"
  mount -t tmpfs -o size="$files_room" tmpfs "$work/drive-u"
  # F: holds an install: it is left room for half of the files that a second
  # copy writes before its uninstallers, so that such a copy fills it inside
  # one of them, whatever the files' sizes.
  fill_drive_f() {
    used_kb=$(df -k --output=used "$work/drive-f" | tail -1)
    staged_kb=$(du -sk --exclude=tunora.exe "$nsis_staged" | cut -f1)
    mount -o remount,size=$((used_kb + staged_kb / 2))k "$work/drive-f"
  }
  # The session first: its programs (a Tunora started from F:) hold the drives.
  trap '"$source_dir/scripts/wine_session.sh" "$work/session" stop; umount "$work/drive-r" "$work/drive-t" "$work/drive-f" "$work/drive-u"; rm -rf "$work"' EXIT
  for drive in r t f u; do ln -s "$work/drive-$drive" "$WINEPREFIX/dosdevices/$drive:"; done
  no_room_check() { env TUNORA_SETUP_TEST_NO_ROOM_CHECK=1 wine "$tools_dir/click_through.exe" "$@"; }
  # F: read-only while the command runs (write-protected, or remounted so
  # after errors): its files cannot be opened for writing, and none is in use.
  f_read_only() {
    mount -o remount,ro "$work/drive-f"
    status=0
    run_command_line "$@" || status=$?
    mount -o remount,rw "$work/drive-f"
    return $status
  }
  snapshot before
  log_windows=$(windows_path "$work")
}

# Three cases, each in a session of its own, so that they run side by side.
install_stays_whole_fresh() {
  start_session_with_drives
  refused_where_it_cannot_be_whole
}

install_stays_whole_over_install() {
  start_session_with_drives
  refused_over_an_install
}

install_stays_whole_updates() {
  start_session_with_drives
  updates_keep_their_folder
}

refused_where_it_cannot_be_whole() {

  # Each refusal's log ends with the reason.
  row=0
  while IFS='|' read -r what command buttons; do
    IFS=';' read -ra clicks <<<"$buttons"
    row=$((row + 1))
    refused "$what" 9 before run_command_line \
      "${command/"$setup"/"$setup \"/LOG=$log_windows\\switches-$row.log\""}" "${clicks[@]}"
    check_log "switches-$row.log" "exit code 9 INVALID_SWITCHES \(.*\): .+$"
  done <<ROWS
/AllUsers with /CurrentUser|$setup /S /AllUsers /CurrentUser|
a relative /D=|$setup /S /D=Tunora|
a drive-relative /D=|$setup /S /D=C:Tunora|
a /D= with the \\\\?\\ prefix|$setup /S /D=\\\\?\\C:\\Tunora|
a relative /D=, interactive|$setup /D=Tunora|OK
a drive root /D=|$setup /S /D=R:\\|
a drive root /D=, per machine|$setup /S /AllUsers /D=R:\\|
a /D= on a share that cannot be reached|$setup /S /D=\\\\nosuchserver\\share\\Tunora|
a /D= through a device name|$setup /S /D=C:\\con\\Tunora|
/D= twice|$setup /S /D=C:\\A /D=C:\\B|
a misspelled switch|$setup /S /AllUser|
an unknown switch, interactive|$setup /Bogus|OK
silent in lower case, which NSIS does not read|$setup /s|OK
ROWS

  # Fresh: nothing written anywhere, per user and per machine; the log's
  # last line says why (its folder, the file and the error, or the room).
  for mode in /CurrentUser /AllUsers; do
    refused "$mode onto a read-only drive" 8 before run_command_line \
      "$setup /S $mode \"/LOG=$log_windows\\read-only${mode#/}.log\" /D=R:\\Tunora"
    check_log "read-only${mode#/}.log" \
      "exit code 8 WRITE_FAILED \(.*\): R:.Tunora cannot be created or written: R:.Tunora\S* \(error [0-9]+: .+\)$"
    refused "$mode onto a drive too small" 11 before run_command_line \
      "$setup /S $mode \"/LOG=$log_windows\\no-room${mode#/}.log\" /D=T:\\Tunora"
    check_log "no-room${mode#/}.log" \
      "exit code 11 DISK_FULL \(.*\): T:.Tunora has no room: [0-9]+ bytes needed, [0-9]+ free$"
    refused "$mode onto a drive that fills inside a file" 11 before no_room_check \
      "$setup /S $mode \"/LOG=$log_windows\\filled${mode#/}.log\" /D=T:\\Tunora"
    check_log "filled${mode#/}.log" "writing a file into T:.Tunora.* failed" \
      "exit code 11 DISK_FULL \(.*\): the disk of T:.Tunora is full: a write of 65536 bytes there failed \(error (112|39): .+\)$"
    drive_empty "$work/drive-t"
    refused "$mode onto a drive with room for the files but not the uninstallers" 11 before run_command_line \
      "$setup /S $mode \"/LOG=$log_windows\\no-room-for-uninstallers${mode#/}.log\" /D=U:\\Tunora"
    check_log "no-room-for-uninstallers${mode#/}.log" \
      "exit code 11 DISK_FULL \(.*\): U:.Tunora has no room: [0-9]+ bytes needed, [0-9]+ free$"
    drive_empty "$work/drive-u"
  done
}

refused_over_an_install() {
  # Over an earlier install on F:, which has no room for a second copy,
  # with Tunora running: refused interactively (the per-machine run through
  # its elevation relaunch), then silently.
  while IFS='|' read -r mode root runner elsewhere; do
    mount -o remount,size=64m "$work/drive-f"
    run_command_line "$setup /S $mode /D=F:\\Tunora" || fail "$mode install on F:: exit code $?"
    fill_drive_f
    start_tunora 'F:\Tunora'
    snapshot "installed${mode#/}"
    cp -a "$work/drive-f" "$work/installed-files"
    while IFS='|' read -r what expected run command buttons; do
      # shellcheck disable=SC2086 # the flag and the buttons, one word each
      if [ "$run" = interactive ]; then
        refused "$mode $what" "$expected" "installed${mode#/}" $runner $elsewhere "$command" $buttons
      else
        refused "$mode $what" "$expected" "installed${mode#/}" $run "$command"
      fi
      diff -r "$work/installed-files" "$work/drive-f" >&2 || fail "$mode $what: the install's files changed"
      drive_empty "$work/drive-t"
      tunora_window 'F:\Tunora' || fail "$mode $what: Tunora was not started again"
    done <<RUNS
onto a read-only drive, interactive|8|interactive|$setup $mode /CloseTunora /D=R:\\Tunora|Install OK
in place, the disk nearly full|11|run_command_line|$setup /S $mode /CloseTunora|
in place, the disk filling inside a file|11|no_room_check|$setup /S $mode /CloseTunora|
onto a drive too small|11|run_command_line|$setup /S $mode /CloseTunora /D=T:\\Tunora|
onto a drive that fills inside a file|11|no_room_check|$setup /S $mode /CloseTunora /D=T:\\Tunora|
in place, the disk read-only|8|f_read_only|$setup /S $mode /CloseTunora "/LOG=$log_windows\\read-only-update${mode#/}.log"|
uninstall, the disk read-only|8|f_read_only|"F:\\Tunora\\uninstall.exe" /S /CloseTunora|
RUNS
    check_log "read-only-update${mode#/}.log" \
      "exit code 8 WRITE_FAILED \(.*\): F:.Tunora cannot be written: F:.Tunora.~tunora-probe-[0-9]+\.tmp \(error [0-9]+: .+\)$"
    close_started_tunora 'F:\Tunora'
    # A run ended between its first and last move (the program and a
    # library moved aside, a new library in): the next run puts the earlier
    # install back before anything else, here before it is refused.
    mkdir "$work/drive-f/Tunora/~tunora-earlier"
    mv "$work/drive-f/Tunora/tunora.exe" "$work/drive-f/Tunora/flutter_windows.dll" "$work/drive-f/Tunora/~tunora-earlier/"
    echo "a new library" >"$work/drive-f/Tunora/flutter_windows.dll"
    status=0
    run_command_line "$setup /S $mode" || status=$?
    [ $status -eq 11 ] || fail "$mode in place after an interrupted run: exit code $status, expected 11 (no room)"
    diff -r "$work/installed-files" "$work/drive-f" >&2 || fail "$mode: the earlier install did not come back whole"
    rm -rf "$work/installed-files"
    uninstall_by quiet_entry "$root" 'F:\Tunora'
    wait_until_gone "the install on F: is gone" "$work/drive-f/Tunora"
  done <<ROWS
/CurrentUser|HKCU|run_command_line|
/AllUsers|HKLM|without_admin_rights|--elsewhere
ROWS
}

updates_keep_their_folder() {
  # An update without /D= stays in the install's folder; one with /D=
  # moves it, and the earlier folder, with the folders its /D= created,
  # goes; the folders a /D= created go with the uninstall.
  unix_of() {
    folder_unix="$drive_c/${1#C:\\}"
    echo "${folder_unix//\\//}"
  }
  while IFS='|' read -r mode root folder created moved moved_created buttons; do
    folder_unix=$(unix_of "$folder")
    run_command_line "$setup /S $mode /D=$folder" || fail "$mode install into $folder: exit code $?"
    start_tunora "$folder"
    # The earlier version's uninstaller failing (a program that ends with 1
    # in its place) ends with 4, this version in place and registered.
    # Its log's reason is that uninstaller, not the Tunora closed before.
    cp "$tools_dir/parent_process.exe" "$folder_unix/uninstall-in-place.exe"
    status=0
    run_command_line "$setup /S $mode /CloseTunora \"/LOG=$log_windows\\upgrade-failed${mode#/}.log\"" || status=$?
    [ $status -eq 4 ] || fail "$mode update whose earlier uninstaller fails: exit code $status, expected 4"
    check_log "upgrade-failed${mode#/}.log" "Tunora is running \(1 copy" "asked Tunora to close .*: none runs now" \
      "exit code 4 UPGRADE_FAILED \([^()]*\): the earlier version's uninstaller [^()]* ended with 1$"
    check_files "$nsis_staged" "$folder_unix" $uninstallers
    check_scheme "$root\\Software\\Classes" "$folder"
    check_values "$root\\$uninstall_key" "InstallLocation=$folder"
    tunora_window "$folder" || fail "$mode: Tunora was not started again after the earlier uninstaller failed"
    run_command_line "$setup /S $mode /CloseTunora" || fail "$mode silent update: exit code $?"
    check_values "$root\\$uninstall_key" "InstallLocation=$folder"
    tunora_window "$folder" || fail "$mode: Tunora was not started again after the update"
    # shellcheck disable=SC2086 # the buttons, one word each
    run_command_line "$setup $mode /CloseTunora" $buttons || fail "$mode interactive update: exit code $?"
    check_values "$root\\$uninstall_key" "InstallLocation=$folder"
    check_files "$nsis_staged" "$folder_unix" $uninstallers
    close_started_tunora "$folder"
    run_command_line "$setup /S $mode /D=$moved" || fail "$mode update into $moved: exit code $?"
    check_values "$root\\$uninstall_key" "InstallLocation=$moved"
    check_scheme "$root\\Software\\Classes" "$moved"
    check_files "$nsis_staged" "$(unix_of "$moved")" $uninstallers
    path_absent "$drive_c/$created" || fail "$mode: the update into $moved left $created"
    uninstall_by quiet_entry "$root"
    wait_until_gone "the folders the install created are gone" "$drive_c/$moved_created"
    same_as_snapshot before "after-$created" "$mode uninstall from $moved"
  done <<ROWS
/CurrentUser|HKCU|C:\\Custom\\Tunora|Custom|C:\\Moved\\Tunora|Moved|Install Finish
/AllUsers|HKLM|C:\\Machine\\Apps\\Tunora|Machine|C:\\Machine Moved\\Tunora|Machine Moved|Install Finish
ROWS

  # M:, which goes away while an update's moves run (a USB disk pulled, a
  # share that drops), seeded: never 0 without the whole install in
  # place; the log's last line is true ("every step was undone" only where
  # the earlier install is as it was, and otherwise what failed); the next
  # setup, the drive back, makes the install whole.
  mkdir "$work/drive-m"
  mount -t tmpfs -o size=32m tmpfs "$work/drive-m"
  trap 'umount "$work/drive-r" "$work/drive-t" "$work/drive-f" "$work/drive-u" "$work/drive-m"; "$source_dir/scripts/wine_session.sh" "$work/session" stop; rm -rf "$work"' EXIT
  drive_m="$WINEPREFIX/dosdevices/m:"
  ln -s "$work/drive-m" "$drive_m"
  on_m="$work/drive-m/Tunora"
  # The install's files (the staged ones, which a run that cannot reach the
  # drive cannot remove, left out: the log says so).
  sums_of() { (cd "$1" && find . -path ./~tunora-new -prune -o -type f -exec sha256sum {} + | sort); }
  run_command_line "$setup /S /D=M:\\Tunora" || fail "install on M:: exit code $?"
  seed=${TUNORA_TEST_SEED:-37}
  outcomes=""
  for round in 1 2 3 4 5; do
    # The installed files, marked as an earlier version's.
    find "$on_m" -type f ! -name 'uninstall*' -exec sh -c 'printf old >>"$1"' _ {} \;
    sums_of "$on_m" >"$work/earlier.sums"
    delay_ms=$(awk -v seed="$seed" -v round="$round" 'BEGIN { srand(seed * 100 + round); print int(rand() * 40) }')
    rm -f "$work/stop-removing"
    (
      # Once the moves have begun: their first step creates the folder
      # the replaced files go aside into.
      until [ -e "$on_m/~tunora-earlier" ] || [ -e "$work/stop-removing" ]; do sleep 0.001; done
      [ -e "$work/stop-removing" ] || { sleep "$(printf '0.%03d' "$delay_ms")"; rm "$drive_m"; }
    ) &
    remover=$!
    status=0
    run_command_line "$setup /S \"/LOG=$log_windows\\removed-$round.log\"" || status=$?
    touch "$work/stop-removing"
    wait $remover
    [ -e "$drive_m" ] || ln -s "$work/drive-m" "$drive_m"
    last=$(tail -1 "$work/removed-$round.log" | tr -d '\r')
    earlier_whole=0
    ! sums_of "$on_m" | cmp -s "$work/earlier.sums" - || earlier_whole=1
    echo "round $round, M: gone $delay_ms ms into the moves: exit code $status, earlier install whole: $earlier_whole; the log ends ...${last: -150}"
    # 2 or 4: the earlier version's uninstaller, run on the moved-aside
    # files, failed as the drive went (the new files in place).
    case $status in
    0) check_files "$nsis_staged" "$on_m" $uninstallers ;;
    2 | 4 | 8)
      case $last in
      *"every step was undone"*)
        [ $earlier_whole -eq 1 ] || fail "round $round: the log says every step was undone, but the earlier install is not as it was: $last"
        ;;
      *"could not be undone"* | *"is not whole"* | *" back into "* | *"failed"*) ;;
      *) [ "$status" -ne 8 ] || fail "round $round: the log's last line does not say what failed: $last" ;;
      esac
      run_command_line "$setup /S" || fail "round $round: the setup with M: back: exit code $?"
      check_files "$nsis_staged" "$on_m" $uninstallers
      ;;
    *) fail "round $round: exit code $status, expected 0, 2, 4 or 8" ;;
    esac
    case "$outcomes" in *"$status"*) ;; *) outcomes="$outcomes $status" ;; esac
  done
  echo "seed $seed, exit codes seen:$outcomes"

  # M: gone for good: an update, or an install elsewhere, is refused with
  # 8, nothing changed, the log naming the folder; a second install would
  # orphan the first.
  rm "$drive_m"
  snapshot drive-gone
  while IFS='|' read -r what log switches; do
    refused "$what" 8 drive-gone run_command_line "$setup /S \"/LOG=$log_windows\\$log\" $switches"
    check_log "$log" "exit code 8 WRITE_FAILED \(.*\): the install in M:.Tunora cannot be reached: M:. \(error [0-9]+"
  done <<ROWS
an update whose install's drive is gone|drive-gone.log|
an install elsewhere while the earlier install's drive is gone|drive-gone-elsewhere.log|/D=C:\\Elsewhere\\Tunora
ROWS
  ln -s "$work/drive-m" "$drive_m"
  uninstall_by quiet_entry HKCU
  wait_until "the install on M: is gone" path_absent "$on_m"

  # An install folder that is a link to another drive (moved there with a
  # junction): updates go through it and keep it, per user and per machine.
  while IFS='|' read -r mode root folder_unix; do
    real="$work/drive-m/real${mode#/}"
    mkdir -p "$real" "$(dirname "$folder_unix")"
    ln -s "$real" "$folder_unix"
    for run in install update; do
      run_command_line "$setup /S $mode" || fail "$mode $run through a linked install folder: exit code $?"
    done
    [ -L "$folder_unix" ] || fail "$mode: the linked install folder is no longer a link"
    check_files "$nsis_staged" "$real" $uninstallers
    uninstall_by quiet_entry "$root"
    rm -f "$folder_unix"
  done <<ROWS
/CurrentUser|HKCU|$user_profile_unix/AppData/Local/Programs/Tunora
/AllUsers|HKLM|$drive_c/Program Files/Tunora
ROWS
}

# copy_sources <folder>: the sources, without builds, into <folder>/source.
copy_sources() {
  rm -rf "$1"
  mkdir -p "$1/source"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$1/source" -xf -
}

# build_installers <source folder> <folder> [cmake option...]: builds the
# installers from <source folder> in <folder>, without tests.
build_installers() {
  sources=$1 folder=$2
  shift 2
  cmake -G Ninja -S "$sources" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring $folder"; }
  cmake --build "$folder" --target package -j2 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "building the installers in $folder"; }
}

# throwaway_key <folder>: a self-signed certificate and its key, unencrypted,
# in <folder>: certificate.pem, key.pem.
throwaway_key() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/certificate.pem" -days 2 \
    -subj "/CN=Tunora throwaway test certificate" 2>/dev/null
}

# software_token <folder> <key.pem> <PIN>: a SoftHSM token in <folder>
# that holds the key, for SOFTHSM2_CONF (exported); its URI in token_key.
softhsm_module=/usr/lib/softhsm/libsofthsm2.so
software_token() {
  mkdir -p "$1/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\n' "$1" >"$1/softhsm2.conf"
  export SOFTHSM2_CONF="$1/softhsm2.conf"
  softhsm2-util --init-token --free --label tunora-test --so-pin 000000 --pin "$3" >/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$2" -out "$1/key.p8"
  softhsm2-util --import "$1/key.p8" --token tunora-test --label signing --id 01 --pin "$3" >/dev/null
  rm "$1/key.p8"
  token_key="pkcs11:token=tunora-test;object=signing;type=private"
}

# check_signed <folder> <display version> <what>: the setup, the MSI, the
# tunora.exe that each took and the MSI's custom actions are signed with the
# throwaway certificate.
check_signed() {
  for file in "$1/Tunora-$2-x64-setup.exe" "$1/Tunora-$2-x64.msi" \
    "$1/_CPack_Packages/win64/NSIS/Tunora-$2-x64-setup/tunora.exe" "$1/_CPack_Packages/win64/External/Tunora-$2-x64/tunora.exe" \
    "$1/_CPack_Packages/win64/External/msi_actions.dll"; do
    osslsigncode verify -CAfile "$1/certificate.pem" -in "$file" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "$3: $file is not signed"; }
  done
}

# The lower version: these sources with a lower build number, one file of
# its own that this version no longer ships (added by a file that CMake
# includes after project(), the sources untouched), signed with a throwaway
# key: built through a software token, then packaged again through a
# signing service's command (signing_command.sh), which must be given every
# file that is signed, and is the last. A build against the stand-ins is
# never signed: this one is built against an engine folder that holds this
# build's stand-ins, with the stand-in Firebase core plugin kit. Built once,
# used by the signing and upgrade cases, and by bundle_test.sh
# engine_folder, which takes a file out of its engine folder's data/ and
# puts it back.
# The engine folder lies at a path with a space, data/ a link to a folder
# elsewhere, as a build machine may lay it out, with one application file
# that this version no longer ships either; its
# sqlite3_flutter_libs_plugin.dll needs a library of its own (sqlite3.dll),
# which needs a runtime library (msvcp140.dll), as an MSVC-built plugin with
# a library of its own has them.
lower_version_build() {
  rm -rf "$lower_dir"
  engine="$lower_dir/engine folder"
  mkdir -p "$engine"
  cp "$build_dir/bin/flutter_windows.dll" "$build_dir"/bin/*_plugin.dll "$engine/"
  cp -r "$build_dir/bin/data" "$lower_dir/application data"
  ln -s "$lower_dir/application data" "$engine/data"
  echo "shipped by $lower_display_version only" >"$engine/data/flutter_assets/retired.json"
  cc="x86_64-w64-mingw32-gcc"
  printf '__declspec(dllexport) int RuntimeVersion(void) { return 140; }\n' >"$work/runtime.c"
  $cc -shared -o "$engine/msvcp140.dll" -Wl,--out-implib,"$work/libmsvcp140.a" "$work/runtime.c"
  printf '__declspec(dllimport) int RuntimeVersion(void);\n__declspec(dllexport) int sqlite3_libversion_number(void) { return RuntimeVersion(); }\n' \
    >"$work/sqlite3.c"
  $cc -shared -o "$engine/sqlite3.dll" -Wl,--out-implib,"$work/libsqlite3.a" "$work/sqlite3.c" "$work/libmsvcp140.a"
  printf '__declspec(dllimport) int sqlite3_libversion_number(void);\nint (*const sqlite3_version_of_plugin)(void) = sqlite3_libversion_number;\n' \
    >"$work/uses_sqlite3.c"
  $cc -shared -o "$engine/sqlite3_flutter_libs_plugin.dll" -I"$source_dir/flutter" -I"$source_dir/standins/recorder" \
    -DSTANDIN_PLUGIN_ENTRY=Sqlite3FlutterLibsPluginRegisterWithRegistrar "$source_dir/standins/plugins/plugin.c" \
    "$source_dir/standins/recorder/recorder.c" "$work/uses_sqlite3.c" "$work/libsqlite3.a"
  x86_64-w64-mingw32-objdump -p "$engine/sqlite3_flutter_libs_plugin.dll" | grep -q "DLL Name: sqlite3.dll" ||
    fail "the plugin made for the test does not import sqlite3.dll"
  echo "shipped by $lower_display_version only" >"$lower_dir/retired.txt"
  echo "install(FILES \"$lower_dir/retired.txt\" DESTINATION .)" >"$lower_dir/retired.cmake"
  throwaway_key "$lower_dir"
  software_token "$lower_dir/token" "$lower_dir/key.pem" throwaway-pin
  export TUNORA_SIGNING_PIN=throwaway-pin
  build_installers "$source_dir" "$lower_dir" -DTUNORA_VERSION="$lower_display_version" -DTUNORA_FLUTTER_DIR="$engine" \
    -DCMAKE_PROJECT_tunora_INCLUDE="$lower_dir/retired.cmake" \
    -DTUNORA_FIREBASE_CORE_LIBRARIES="$build_dir/standins/firebase_core/libfirebase_core_plugin.a;$build_dir/standins/libstandin_recorder.a" \
    -DTUNORA_SIGNING_CERTIFICATE="$lower_dir/certificate.pem" \
    -DTUNORA_SIGNING_PKCS11_MODULE="$softhsm_module" -DTUNORA_SIGNING_PKCS11_KEY="$token_key" \
    -DTUNORA_RELEASE_URL=https://releases.tunora.invalid/lower-build
  ! grep -rq throwaway-pin "$lower_dir/CMakeCache.txt" "$lower_dir"/CPack*Config.cmake "$lower_dir/packaging" ||
    fail "the token's PIN was stored in the build"
  check_signed "$lower_dir" "$lower_display_version" "through the token"
  unset TUNORA_SIGNING_PIN

  record="$lower_dir/signed-files"
  rm -f "$record"
  cmake "$lower_dir" -DTUNORA_SIGNING_CERTIFICATE= -DTUNORA_SIGNING_PKCS11_MODULE= -DTUNORA_SIGNING_PKCS11_KEY= \
    "-DTUNORA_SIGNING_COMMAND=$source_dir/tests/signing_command.sh;$lower_dir/certificate.pem;$lower_dir/key.pem;$record" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring the signing command"; }
  cmake --build "$lower_dir" --target package >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "packaging through the signing command"; }
  check_signed "$lower_dir" "$lower_display_version" "through the command"
  # tunora.exe as each installer takes it, both uninstallers under makensis's
  # temporary names (the upgrade case checks them as installed), the setup,
  # the MSI's custom actions and the MSI.
  sed 's/^makensis.*\.exe$/uninstaller/' "$record" | sort >"$work/signed-files"
  printf '%s\n' "Tunora-$lower_display_version-x64-setup.exe" "Tunora-$lower_display_version-x64.msi" \
    tunora.exe tunora.exe uninstaller uninstaller msi_actions.dll | sort | diff - "$work/signed-files" >&2 ||
    fail "the signing command was not given each file to sign once (expected < given >)"
}

# tamper <signed file> <copy>: changes what the signature covers; in an MSI,
# a property's value.
tamper() {
  cp "$1" "$2"
  case $1 in
  *.msi) msibuild "$2" -q "UPDATE \`Property\` SET \`Value\` = '0' WHERE \`Property\` = 'ARPNOMODIFY'" ;;
  *) printf 'X' | dd of="$2" bs=1 seek=4096 conv=notrunc 2>/dev/null ;;
  esac
}

signing() {
  msiextract -C "$work/extracted" "$lower_dir/$lower_package_name.msi" >/dev/null
  shipped_host=$(find "$work/extracted" -name tunora.exe)
  for file in "$lower_dir/$lower_package_name-setup.exe" "$lower_dir/$lower_package_name.msi" \
    "$shipped_host"; do
    osslsigncode verify -CAfile "$lower_dir/certificate.pem" -in "$file" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "$file: signature not accepted"; }
    tamper "$file" "$work/tampered.${file##*.}"
    ! osslsigncode verify -CAfile "$lower_dir/certificate.pem" -in "$work/tampered.${file##*.}" >/dev/null 2>&1 ||
      fail "$file: a tampered copy passed verification"
  done
  ! osslsigncode verify -in "$nsis_installer" >/dev/null 2>&1 || fail "the default build signed its installer"
  # Its winget manifest holds the hashes of the signed files.
  python3 "$source_dir/tests/deployment_test.py" winget_manifest "$source_dir" "$lower_dir" ||
    fail "the signed build's winget manifest"
  echo "signed and verified: installer, MSI and the tunora.exe inside; tampered copies rejected"
}

# A build against the stand-ins cannot pass for a release: its installers'
# names, their version records (the setup's, the MSI's summary) and the
# winget manifest say so, and no installer of it has a release's name. A
# build against an engine folder makes the release's names, with no mark.
build_marks() {
  mark="Stand-in engine and plugins: not for release"
  x86_64-w64-mingw32-strings -e l "$nsis_installer" >"$work/setup-strings"
  msiinfo suminfo "$msi_package" >"$work/msi-summary"
  if grep -q "^TUNORA_FLUTTER_DIR:PATH=.\+" "$build_dir/CMakeCache.txt"; then
    [ "$package_name" = "Tunora-$display_version-x64" ] || fail "the release's installers are named $package_name"
    ! grep -qF "$mark" "$work/setup-strings" "$work/msi-summary" "$build_dir/winget/Tunora.Tunora.installer.yaml" ||
      fail "a build against an engine folder is marked as a stand-in build"
    echo "$package_name-setup.exe and $package_name.msi: the release's names, no stand-in mark"
    return
  fi
  [ "$package_name" = "Tunora-$display_version-x64-standin" ] ||
    fail "the installers of a build against the stand-ins are named $package_name"
  [ -f "$nsis_installer" ] && [ -f "$msi_package" ] || fail "no $package_name-setup.exe and $package_name.msi"
  release_names=$(find "$build_dir" -maxdepth 1 -name 'Tunora-*-x64-setup.exe' -o -maxdepth 1 -name 'Tunora-*-x64.msi')
  [ -z "$release_names" ] || fail "a build against the stand-ins made installers under a release's name: $release_names"
  # The setup's version record, in UTF-16 as Windows reads it.
  for value in SpecialBuild "$mark"; do
    grep -qxF "$value" "$work/setup-strings" || fail "the setup's version record lacks \"$value\""
  done
  grep -qxF "Subject: Tunora $display_version, $mark" "$work/msi-summary" ||
    { cat "$work/msi-summary"; fail "the MSI's summary does not say it is a stand-in build"; }
  head -n 1 "$build_dir/winget/Tunora.Tunora.installer.yaml" | grep -qF "$mark" ||
    fail "the winget manifest does not say it is a stand-in build"
  echo "$package_name-setup.exe and $package_name.msi: \"$mark\" in the setup's record, the MSI's summary and the manifest"
}

# sign.sh, interrupted (INT, as Ctrl-C sends to the whole process group),
# terminated (TERM, as a job control or CI timeout sends) or hung up (HUP, a
# closed terminal) while it signs, ends as that signal says, leaves no
# password file behind and the file as it was.
signing_interrupted() {
  # An osslsigncode that notes whether it was given the password file and
  # its process group, then waits far longer than the test waits for it.
  mkdir -p "$work/bin" "$work/quick-bin"
  cat >"$work/bin/osslsigncode" <<'SCRIPT'
#!/bin/sh
while [ $# -gt 0 ]; do
  [ "$1" != -readpass ] || { [ -f "$2" ] && echo "password file given" >"$SIGNING_NOTE.password"; }
  shift
done
# The fifth field of the process's status line.
cut -d ' ' -f 5 /proc/$$/stat >"$SIGNING_NOTE.tmp" && mv "$SIGNING_NOTE.tmp" "$SIGNING_NOTE"
exec sleep 300
SCRIPT
  chmod +x "$work/bin/osslsigncode"
  touch "$work/certificate.pem" "$work/key.pem"
  mkdir "$work/files"
  head -c 20000000 /dev/urandom >"$work/original.exe"
  for pair in INT=130 TERM=143 HUP=129; do
    signal=${pair%=*} expected=${pair#*=}
    mkdir "$work/tmp-$signal"
    cp "$work/original.exe" "$work/files/file.exe"
    rm -f "$work/sign.exit"
    # In a group of its own, and with the signals' default handling, which a
    # background job of sh does not have for INT.
    (
      status=0
      SIGNING_NOTE="$work/signing-$signal" TMPDIR="$work/tmp-$signal" TUNORA_SIGNING_PASSWORD=secret \
        PATH="$work/bin:$PATH" setsid -w env --default-signal=HUP,INT,TERM "$source_dir/packaging/sign.sh" \
        "$work/files/file.exe" pem "$work/certificate.pem" "$work/key.pem" "" || status=$?
      echo $status >"$work/sign.exit"
    ) &
    wait_until "sign.sh is signing" test -e "$work/signing-$signal"
    [ -e "$work/signing-$signal.password" ] || fail "sign.sh gave osslsigncode no password file"
    kill -s "$signal" -- "-$(cat "$work/signing-$signal")"
    wait_until "sign.sh has ended on $signal" test -e "$work/sign.exit"
    [ "$(cat "$work/sign.exit")" -eq "$expected" ] ||
      fail "sign.sh ended with exit code $(cat "$work/sign.exit") on $signal, expected $expected"
    [ -z "$(ls -A "$work/tmp-$signal")" ] || fail "sign.sh left $(ls -A "$work/tmp-$signal") behind on $signal"
    cmp -s "$work/original.exe" "$work/files/file.exe" || fail "sign.sh changed the file when stopped by $signal"
  done

  # Stopped at any point, also while the signed file is put in place: the
  # file is the original or the signed one, whole, with its permissions, and
  # nothing is left beside it. An osslsigncode that appends a mark, at once.
  cat >"$work/quick-bin/osslsigncode" <<'SCRIPT'
#!/bin/sh
while [ $# -gt 2 ]; do shift; done
{ cat "$IN_FILE" && echo signed; } >"$2"
SCRIPT
  chmod +x "$work/quick-bin/osslsigncode"
  cp "$work/original.exe" "$work/signed.exe"
  echo signed >>"$work/signed.exe"
  seed=${TUNORA_TEST_SEED:-17}
  echo "seed $seed"
  signals="HUP INT TERM"
  outcomes=""
  for round in $(seq 1 60); do
    signal=$(echo $signals | cut -d ' ' -f $((round % 3 + 1)))
    delay_ms=$(awk -v seed="$seed" -v round="$round" 'BEGIN { srand(seed * 1000 + round); print int(rand() * 120) }')
    cp "$work/original.exe" "$work/files/file.exe"
    chmod 751 "$work/files/file.exe"
    IN_FILE="$work/files/file.exe" PATH="$work/quick-bin:$PATH" setsid env --default-signal=HUP,INT,TERM \
      "$source_dir/packaging/sign.sh" "$work/files/file.exe" pem "$work/certificate.pem" "$work/key.pem" "" &
    signer=$!
    sleep "$(printf '0.%03d' "$delay_ms")"
    kill -s "$signal" -- "-$signer" 2>/dev/null || true
    status=0
    wait $signer || status=$?
    if cmp -s "$work/original.exe" "$work/files/file.exe"; then
      outcome=original
    elif cmp -s "$work/signed.exe" "$work/files/file.exe"; then
      outcome=signed
    else
      fail "round $round ($signal after $delay_ms ms, exit code $status): the file is neither the original nor the signed one"
    fi
    [ "$(stat -c %a "$work/files/file.exe")" = 751 ] || fail "round $round: the file lost its permissions"
    [ "$(ls -A "$work/files")" = file.exe ] || fail "round $round: sign.sh left $(ls -A "$work/files") behind"
    case "$outcomes" in *"$outcome"*) ;; *) outcomes="$outcomes $outcome" ;; esac
  done
  echo "outcomes seen:$outcomes"
}

# Each way to sign, configured in a build of its own (configure only) and
# run through the packaging/sign it writes, with a throwaway key: signs a
# copy of the shipped tunora.exe so that the signature verifies, keeps no
# secret in the build; and each configuration that cannot sign is refused
# at configure, saying why.
signing_configuration() {
  # Against an engine folder of this build's stand-ins: a build against the
  # stand-ins is never signed.
  configured="$work/configured"
  mkdir "$work/engine"
  cp "$build_dir"/bin/*.dll "$work/engine/"
  cp -r "$build_dir/bin/data" "$work/engine/"
  cmake -G Ninja -S "$source_dir" -B "$configured" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTUNORA_FLUTTER_DIR="$work/engine" \
    -DTUNORA_FIREBASE_CORE_LIBRARIES="$build_dir/standins/firebase_core/libfirebase_core_plugin.a;$build_dir/standins/libstandin_recorder.a" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring without signing"; }
  mkdir "$work/keys" "$work/signing service"
  throwaway_key "$work/keys"
  certificate="$work/keys/certificate.pem"
  openssl pkey -in "$work/keys/key.pem" -aes256 -passout pass:throwaway-password -out "$work/keys/protected-key.pem"
  software_token "$work/token" "$work/keys/key.pem" throwaway-pin
  # A client whose path, arguments and file need quoting: given to it as they are.
  client="$work/signing service/client's sign.sh"
  cp "$source_dir/tests/signing_command.sh" "$client"
  record="$work/signing service/signed \$HOME \"files\""
  command="$client;$certificate;$work/keys/key.pem;$record"

  # configure_signing <option...>: configures the build with these signing
  # options, every other one empty.
  configure_signing() {
    set -- -DTUNORA_SIGNING_CERTIFICATE= -DTUNORA_SIGNING_KEY= -DTUNORA_SIGNING_PKCS11_MODULE= \
      -DTUNORA_SIGNING_PKCS11_KEY= -DTUNORA_SIGNING_COMMAND= -DTUNORA_SIGNING_TIMESTAMP_URL= "$@"
    cmake "$configured" "$@" >"$work/configure.log" 2>&1
  }
  refusals=0
  while IFS='|' read -r expected options; do
    eval "set -- $options"
    ! configure_signing "$@" || fail "configured with $options"
    # CMake wraps its messages: compared with the line breaks taken out.
    tr -s '\n ' '  ' <"$work/configure.log" | grep -qF "$expected" ||
      { cat "$work/configure.log"; fail "configure with $options: no message \"$expected\""; }
    [ ! -e "$configured/packaging/sign" ] || fail "configure with $options left a packaging/sign"
    ! grep -qE '^TUNORA_SIGNING_(PASSWORD|PIN)[:=]|pin-value' "$configured/CMakeCache.txt" ||
      fail "configure with $options kept the secret given in the cache"
    refusals=$((refusals + 1))
  done <<ROWS
configure one way to sign, not 2|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY="\$work/keys/key.pem" -DTUNORA_SIGNING_COMMAND="\$command"
configure one way to sign, not 2|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY="\$work/keys/key.pem" -DTUNORA_SIGNING_PKCS11_MODULE="\$softhsm_module" -DTUNORA_SIGNING_PKCS11_KEY="\$token_key"
TUNORA_SIGNING_CERTIFICATE is not set|-DTUNORA_SIGNING_KEY="\$work/keys/key.pem"
TUNORA_SIGNING_CERTIFICATE is not set|-DTUNORA_SIGNING_PKCS11_MODULE="\$softhsm_module" -DTUNORA_SIGNING_PKCS11_KEY="\$token_key"
need a key|-DTUNORA_SIGNING_CERTIFICATE="\$certificate"
need a key|-DTUNORA_SIGNING_TIMESTAMP_URL=http://timestamp.invalid
the key "/nonexistent/key.pem" not found|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY=/nonexistent/key.pem
relative.pem" not found|-DTUNORA_SIGNING_CERTIFICATE=relative.pem -DTUNORA_SIGNING_KEY="\$work/keys/key.pem"
a token needs both|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_PKCS11_MODULE="\$softhsm_module"
a token needs both|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_PKCS11_KEY="\$token_key"
the PKCS#11 module "/nonexistent/module.so" not found|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_PKCS11_MODULE=/nonexistent/module.so -DTUNORA_SIGNING_PKCS11_KEY="\$token_key"
is not a pkcs11: URI|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_PKCS11_MODULE="\$softhsm_module" -DTUNORA_SIGNING_PKCS11_KEY=token=tunora-test
holds the PIN|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_PKCS11_MODULE="\$softhsm_module" -DTUNORA_SIGNING_PKCS11_KEY="\$token_key;pin-value=1234"
is not an http:// or https:// address|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY="\$work/keys/key.pem" -DTUNORA_SIGNING_TIMESTAMP_URL=timestamp.invalid
"no-such-signing-client", not found|-DTUNORA_SIGNING_COMMAND=no-such-signing-client
does not go with TUNORA_SIGNING_COMMAND|-DTUNORA_SIGNING_COMMAND="\$command" -DTUNORA_SIGNING_CERTIFICATE="\$certificate"
does not go with TUNORA_SIGNING_COMMAND|-DTUNORA_SIGNING_COMMAND="\$command" -DTUNORA_SIGNING_TIMESTAMP_URL=http://timestamp.invalid
read from the environment at build time and never stored|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY="\$work/keys/key.pem" -DTUNORA_SIGNING_PASSWORD=throwaway-password
read from the environment at build time and never stored|-DTUNORA_SIGNING_PIN=throwaway-pin
ROWS

  # A timestamp server of the test's own, for the key and the token.
  mkdir "$work/tsa"
  printf '%s\n' '[ tsa ]' 'default_tsa = tsa_config' '[ tsa_config ]' 'serial = serial' 'signer_digest = sha256' \
    'default_policy = 1.2.3.4.1' 'digests = sha256' 'ess_cert_id_alg = sha256' >"$work/tsa/tsa.cnf"
  echo 01 >"$work/tsa/serial"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa/tsa.key" -out "$work/tsa/tsa.crt" -days 2 \
    -subj "/CN=Tunora throwaway timestamp server" -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
  python3 "$source_dir/tests/timestamp_server.py" "$work/tsa" >"$work/tsa/port" &
  timestamp_server=$!
  trap 'kill $timestamp_server; rm -rf "$work"' EXIT
  wait_until "the timestamp server listens" grep -q . "$work/tsa/port"
  timestamp_url="http://127.0.0.1:$(cat "$work/tsa/port")"

  # <way>|<secret variable>=<its value>|<options>
  while IFS='|' read -r way secret options; do
    eval "set -- $options"
    configure_signing "$@" || { cat "$work/configure.log"; fail "configuring $way"; }
    cp "$build_dir/shipped/tunora.exe" "$work/tunora.exe"
    env "$secret" "$configured/packaging/sign" "$work/tunora.exe" || fail "signing with $way"
    osslsigncode verify -CAfile "$certificate" -TSA-CAfile "$work/tsa/tsa.crt" -in "$work/tunora.exe" \
      >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "$way: the signature is not accepted"; }
    case $way in
    *timestamp*) grep -q "Timestamp Server Signature verification: ok" "$work/verify.log" ||
      { cat "$work/verify.log"; fail "$way: no timestamp verified"; } ;;
    esac
    ! grep -rqe throwaway-password -e throwaway-pin "$configured/CMakeCache.txt" "$configured"/CPack*Config.cmake \
      "$configured/packaging" || fail "$way: the secret was stored in the build"
  done <<ROWS
a PEM key|TUNORA_SIGNING_PASSWORD=throwaway-password|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY="\$work/keys/protected-key.pem"
a PEM key and a timestamp|TUNORA_SIGNING_PASSWORD=throwaway-password|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_KEY="\$work/keys/protected-key.pem" -DTUNORA_SIGNING_TIMESTAMP_URL="\$timestamp_url"
a token and a timestamp|TUNORA_SIGNING_PIN=throwaway-pin|-DTUNORA_SIGNING_CERTIFICATE="\$certificate" -DTUNORA_SIGNING_PKCS11_MODULE="\$softhsm_module" -DTUNORA_SIGNING_PKCS11_KEY="\$token_key" -DTUNORA_SIGNING_TIMESTAMP_URL="\$timestamp_url"
a command|NO_SECRET=|-DTUNORA_SIGNING_COMMAND="\$command"
ROWS
  [ "$(cat "$record")" = tunora.exe ] || fail "the signing command was given $(cat "$record"), not one tunora.exe"

  # A wrong PIN, or none: refused, the file as it was.
  configure_signing -DTUNORA_SIGNING_CERTIFICATE="$certificate" -DTUNORA_SIGNING_PKCS11_MODULE="$softhsm_module" \
    -DTUNORA_SIGNING_PKCS11_KEY="$token_key" || fail "configuring the token again"
  for pin in wrong-pin ""; do
    cp "$build_dir/shipped/tunora.exe" "$work/tunora.exe"
    ! TUNORA_SIGNING_PIN=$pin "$configured/packaging/sign" "$work/tunora.exe" 2>"$work/sign.log" ||
      fail "signed with the PIN \"$pin\""
    cmp -s "$build_dir/shipped/tunora.exe" "$work/tunora.exe" || fail "a refused signing (PIN \"$pin\") changed the file"
  done
  grep -q "TUNORA_SIGNING_PIN is not set" "$work/sign.log" || { cat "$work/sign.log"; fail "no PIN: no message saying so"; }
  echo "refused: $refusals configurations; signed and verified: a PEM key, with a timestamp too, a token with a timestamp, a command"
}

# The debug information kept apart from tunora.exe, installer_support.dll and
# msi_actions.dll:
# the shipped images carry none, and a debug link to their file in
# symbols/ whose CRC is that file's; gdb reads the functions' lines through
# it, objdump their symbols from it; the bundle and the installers ship
# that image, and no debug file.
# debug_link <image> <file>: the image's debug link section into <file>.
debug_link() {
  x86_64-w64-mingw32-objcopy --dump-section ".gnu_debuglink=$2" "$1" "$work/dumped-image" ||
    fail "$1 has no debug link"
  rm "$work/dumped-image"
}

symbols() {
  cmake --install "$build_dir" --prefix "$work/bundle" >/dev/null
  cmp "$build_dir/shipped/tunora.exe" "$work/bundle/tunora.exe" || fail "the bundle's tunora.exe is not the shipped image"
  for pair in shipped/tunora.exe=wWinMain packaging/nsis-plugins/installer_support.dll=FindTunora \
    packaging/msi-actions/msi_actions.dll=RemoveAutostart; do
    image="$build_dir/${pair%=*}" function=${pair#*=}
    name=$(basename "$image")
    debug_file="$build_dir/symbols/$name.debug"
    x86_64-w64-mingw32-nm "$image" 2>&1 | grep -q "no symbols" || fail "$name is shipped with its symbols"
    ! x86_64-w64-mingw32-objdump -h "$image" | grep -q '\.debug_' || fail "$name is shipped with debug information"
    debug_link "$image" "$work/$name.link"
    python3 - "$work/$name.link" "$debug_file" <<'PYTHON' || fail "$name: its debug link does not match $debug_file"
import sys, zlib
link, debug_file = sys.argv[1:]
with open(link, "rb") as f:
    dump = f.read()
name, crc = dump[:dump.index(b"\0")].decode(), int.from_bytes(dump[-4:], "little")
with open(debug_file, "rb") as f:
    actual = zlib.crc32(f.read())
print(f"{link}: {name}, CRC {crc:08x}; {debug_file}: CRC {actual:08x}")
sys.exit(0 if name == debug_file.rsplit("/", 1)[1] and crc == actual else 1)
PYTHON
    # Beside each other, as a crash report's reader lays them out.
    mkdir -p "$work/reader"
    cp "$image" "$debug_file" "$work/reader/"
    gdb -batch -ex "info line $function" "$work/reader/$name" >"$work/gdb.log" 2>&1
    grep -q "^Line [0-9]* of \"source/.*\" starts at address" "$work/gdb.log" ||
      { cat "$work/gdb.log"; fail "gdb finds no line of $function in $name through its debug link"; }
    x86_64-w64-mingw32-objdump -t -C "$debug_file" | grep -qw "$function" ||
      fail "objdump finds no symbol $function in $debug_file"
  done
  echo "tunora.exe, installer_support.dll, msi_actions.dll: stripped, linked to their debug files, read by gdb and objdump"
  # The gcc build's installers (the clang build makes none).
  [ -d "$nsis_staged" ] || return 0
  for tree in "$nsis_staged" "$msi_staged"; do
    [ -z "$(find "$tree" -name '*.debug')" ] || fail "$tree holds a debug file"
    debug_link "$tree/tunora.exe" "$work/staged.link"
    cmp -s "$work/staged.link" "$work/tunora.exe.link" || fail "$tree/tunora.exe is not linked to this build's debug file"
  done
  echo "both installers ship that tunora.exe and no debug file"
}

# This build's installers (packaged with SOURCE_DATE_EPOCH=1765000000, see
# tests/CMakeLists.txt) and those of a second build of the same sources in
# another folder, with the same SOURCE_DATE_EPOCH, hold the same tunora.exe,
# installers and uninstallers (the last as each setup installs them), and
# the same debug files.
reproducible() {
  export SOURCE_DATE_EPOCH=1765000000
  second="$build_dir/packaging-test/reproducible"
  copy_sources "$second"
  build_installers "$second/source" "$second"
  start_session
  for folder in "$build_dir" "$second"; do
    copy=$(basename "$folder")
    wine "$(windows_path "$folder/$package_name-setup.exe")" /S "/D=C:\\$copy" ||
      fail "installing the build in $folder: exit code $?"
    for program in $uninstallers; do cp "$drive_c/$copy/$program" "$work/$copy-installed-$program"; done
    (cd "$folder" && sha256sum "_CPack_Packages/win64/NSIS/$package_name-setup/tunora.exe" \
      "$package_name-setup.exe" "$package_name.msi" symbols/*.debug) >"$work/$copy.sha256"
    (cd "$work" && for program in $uninstallers; do
      sha256sum "$copy-installed-$program" | sed "s/ $copy-/ /"
    done) >>"$work/$copy.sha256"
  done
  cat "$work/$(basename "$build_dir").sha256"
  diff "$work/$(basename "$build_dir").sha256" "$work/reproducible.sha256" >&2 || fail "the two builds differ"
}

# The ARM64 setup, which the ARM64 build makes (cmake --build
# build/zig-arm64 --target package): on this x64 machine it refuses with 12,
# either mode, changing nothing, and says why in its log; with its machine
# check made to say ARM64, it lays out the ARM64 bundle in place of the x64
# install of its mode, either mode, and the x64 setup replaces it in turn:
# one Tunora per mode, whatever its architecture.
arm64_setup() {
  arm64_build_dir="$source_dir/build/zig-arm64"
  # The ARM64 package of the same kind (against the stand-ins, or a real engine).
  arm64_package_name=$(echo "$package_name" | sed 's/-x64/-arm64/')
  arm64_installer="$arm64_build_dir/$arm64_package_name-setup.exe"
  arm64_staged="$arm64_build_dir/_CPack_Packages/win64/NSIS/$arm64_package_name-setup"
  [ -f "$arm64_installer" ] || fail "no $arm64_installer: build it first (cmake --build $arm64_build_dir --target package)"
  for image in "$arm64_staged"/*.exe "$arm64_staged"/*.dll; do
    llvm-readobj --file-headers "$image" | grep -q 'Machine: IMAGE_FILE_MACHINE_ARM64' ||
      fail "$(basename "$image") of the ARM64 setup is not an ARM64 image"
  done
  start_session
  arm64_setup="\"$(windows_path "$arm64_installer")\""
  arm64_log=$(windows_path "$work/arm64.log")
  snapshot before
  for mode in /CurrentUser /AllUsers; do
    rm -f "$work/arm64.log"
    refused "the ARM64 setup $mode on an x64 machine" 12 before run_command_line "$arm64_setup /S $mode /LOG=$arm64_log"
    grep -q "this setup is for Windows on ARM64, and this machine is x64" "$work/arm64.log" ||
      { cat "$work/arm64.log" >&2; fail "the ARM64 setup's log does not say why it refused"; }
  done

  for mode in /CurrentUser /AllUsers; do
    if [ $mode = /CurrentUser ]; then
      root=HKCU root_key=HKEY_CURRENT_USER install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
      install_dir_unix="$user_profile_unix/AppData/Local/Programs/Tunora"
    else
      root=HKLM root_key=HKEY_LOCAL_MACHINE install_dir='C:\Program Files\Tunora'
      install_dir_unix="$drive_c/Program Files/Tunora"
    fi
    run_command_line "$setup /S $mode" || fail "x64 install $mode: exit code $?"
    TUNORA_SETUP_TEST_NATIVE_ARM64=1 run_command_line "$arm64_setup /S $mode" ||
      fail "ARM64 install $mode over the x64 one: exit code $?"
    check_files "$arm64_staged" "$install_dir_unix" $uninstallers
    [ "$(tunora_entries)" = "$root_key\\$uninstall_key" ] || fail "entries after the ARM64 install $mode: $(tunora_entries)"
    run_command_line "$setup /S $mode" || fail "x64 install $mode over the ARM64 one: exit code $?"
    check_files "$nsis_staged" "$install_dir_unix" $uninstallers
    uninstall_leaves before entry $root "$install_dir" "$install_dir_unix"
  done
}

case $case_name in
lower_version_build | signing | signing_configuration | signing_interrupted | symbols | build_marks | \
  nsis_per_machine | nsis_per_user | running_copy | \
  update_over_running_copy | upgrade | msi | reproducible | uninstall_leaves_nothing | leave_tunora_as_found | \
  closing_by_any_spelling | update_while_tunora_restarts | install_stays_whole_fresh | \
  install_stays_whole_over_install | install_stays_whole_updates | other_mode_copy | \
  running_copy_hung_or_not_ours | arm64_setup) $case_name ;;
*) fail "unknown case $case_name" ;;
esac
