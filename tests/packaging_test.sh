#!/bin/sh
# Installs, uses and removes the installers that `--target package` builds,
# each case in a fresh Wine prefix of its own, and checks their signing:
#   packaging_test.sh <build-dir> <source-dir> <tools-dir> <case>
# <tools-dir> holds wine_session_keeper.exe, open_link.exe, wait_for_window.exe.
#   lower_version_build  builds the installers again from a copy of the sources
#                        with a lower version and signing set up (the fixture of
#                        the next two cases)
#   signing              signatures of that build; a tampered copy; the default
#                        build unsigned
#   nsis_per_machine     /AllUsers: files, shortcut, entry, link scheme, link
#                        launch and hand-off, refusal while Tunora runs, and an
#                        uninstall that leaves the prefix as it was
#   nsis_per_user        the default mode, into the user's folders and hive
#   upgrade              the lower version, then this one: NSIS and MSI
#   msi                  msiexec /i and /x, link launch, nothing left
set -eu
build_dir=$1 source_dir=$2 tools_dir=$3 case_name=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lower_dir="$build_dir/packaging-test/lower-version"

fail() { echo "FAILED: $*" >&2; exit 1; }

# The version figures as they are derived from project(VERSION a.b.c.d).
project_version=$(sed -n 's/^project(tunora VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
display_version=$(echo "$project_version" | sed 's/^\(.*\)\.\([0-9]*\)$/\1+\2/')
nsis_installer="$build_dir/Tunora-$display_version-x64-setup.exe"
msi_package="$build_dir/Tunora-$display_version-x64.msi"
nsis_staged="$build_dir/_CPack_Packages/win64/NSIS/Tunora-$display_version-x64-setup"
msi_staged="$build_dir/_CPack_Packages/win64/External/Tunora-$display_version-x64"
lower_project_version=0.9.0.1
lower_display_version=0.9.0+1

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

start_session() {
  "$source_dir/scripts/wine_session.sh" "$work/session" start "$tools_dir/wine_session_keeper.exe"
  trap '"$source_dir/scripts/wine_session.sh" "$work/session" stop; rm -rf "$work"' EXIT
  export WINEPREFIX="$work/session/prefix" WINEDEBUG=-all DISPLAY="$(cat "$work/session/display")"
  # Wine would mirror shortcuts and schemes into the Linux desktop; the test
  # looks at the prefix only.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  drive_c="$WINEPREFIX/drive_c"
  user_profile=$(wine cmd /c echo %USERPROFILE% | tr -d '\r')
  user_profile_unix=$(winepath -u "$user_profile" | sed 's|/$||')
  # What every Windows has, but a fresh Wine prefix gets only from the first
  # package installed: without it, an uninstall would seem to leave behind the
  # empty keys and folder it found missing.
  for key in 'HKCU\Software\Classes' 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKLM\Software\Classes\Installer\Features' 'HKLM\Software\Classes\Installer\Products' \
    'HKLM\Software\Classes\Installer\UpgradeCodes' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products'; do
    wine reg add "$key" /f >/dev/null
  done
  mkdir -p "$drive_c/windows/Installer"
  # As a path under drive_c, the way snapshot's find names it.
  user_temp=$(wine cmd /c echo %TEMP% | tr -d '\r' | sed 's|^C:|.|; s|\\|/|g')
}

# snapshot <name>: the prefix's files and registry, to compare with another.
# Left out: the temporary folders and the files queued for deletion at the
# next start (an NSIS uninstaller runs from a copy of itself in the temporary
# folder and queues that copy), and the device, service and network adapter
# state that Wine's own services write as they start.
snapshot() {
  (cd "$drive_c" && find . \( -path ./windows/temp -o -path "$user_temp" \) -prune \
    -o ! -name snapshot.reg -print | sort) >"$work/$1.files"
  wine regedit /E 'C:\snapshot.reg'
  iconv -f UTF-16LE -t UTF-8 "$drive_c/snapshot.reg" | tr -d '\r' | awk '
    /^\[/ {
      skip = ($0 ~ /^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\(DeviceClasses|ServiceCurrent)/ ||
              $0 ~ /^\[HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?Microsoft\\Windows NT\\CurrentVersion\\NetworkCards/)
    }
    /^"PendingFileRenameOperations"=/ { queued = 1 }
    !skip && !queued
    queued && !/\\$/ { queued = 0 }' >"$work/$1.reg"
  rm "$drive_c/snapshot.reg"
}

same_as_snapshot() {
  snapshot "$2"
  diff "$work/$1.files" "$work/$2.files" >&2 || fail "$3: files differ from before"
  diff "$work/$1.reg" "$work/$2.reg" >&2 || fail "$3: registry differs from before"
}

# reg_value <key> <value name, empty for the default value>
reg_value() {
  if [ -n "$2" ]; then
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^    $2    REG_[A-Z]*    //p"
  else
    wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^    (Default)    REG_[A-Z]*    //p'
  fi
}

key_exists() { wine reg query "$1" >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }
path_absent() { [ ! -e "$1" ]; }

# run_command_line <command line>: runs a Windows command line that starts
# with the quoted program, as an entry's uninstall command does. The
# arguments hold no spaces of their own, except a trailing _?=<folder>, which
# an NSIS uninstaller reads to the end of the line: split at the spaces, they
# reach the program as written.
run_command_line() {
  program=$(printf '%s\n' "$1" | sed 's/^"\([^"]*\)".*/\1/')
  arguments=$(printf '%s\n' "$1" | sed 's/^"[^"]*" *//')
  set -f
  status=0
  # shellcheck disable=SC2086 # split on purpose, see above
  wine "$program" $arguments || status=$?
  set +f
  return $status
}

# check_values <key> <name>=<value>...: each value of the key, exactly.
check_values() {
  key=$1
  shift
  for pair in "$@"; do
    name=${pair%%=*} expected=${pair#*=}
    actual=$(reg_value "$key" "$name")
    [ "$actual" = "$expected" ] || fail "$key $name: '$actual', expected '$expected'"
  done
}

# check_files <staged tree> <unix install dir> [extra file]: the installed
# files are those CPack staged for the package, plus the uninstaller where
# there is one. (Stripping stamps the time into a PE header, so a second
# install tree would differ from the packaged one.)
check_files() {
  diff -r "$1" "$2" >"$work/tree.diff" 2>&1 || true
  if [ -n "${3:-}" ]; then
    echo "Only in $2: $3" | diff - "$work/tree.diff" >&2 || fail "installed files differ from the packaged ones"
  else
    diff /dev/null "$work/tree.diff" >&2 || fail "installed files differ from the packaged ones"
  fi
  x86_64-w64-mingw32-nm "$2/tunora.exe" 2>&1 | grep -q "no symbols" || fail "the installed tunora.exe is not stripped"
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

# launch_by_link: opens a tunora: link through the shell, as a browser would;
# a second link then hands over to the running copy. Leaves it running.
launch_by_link() {
  calls="$work/calls.log"
  rm -f "$calls"
  TUNORA_STANDIN_LOG=$(winepath -w "$calls")
  # The stand-in application titles its window "Tunora", as the real one does.
  export TUNORA_STANDIN_LOG TUNORA_STANDIN_SHOW_WINDOW=1
  wine "$tools_dir/open_link.exe" "tunora://connect?server=eu-west" >"$work/first_link.log" 2>&1 &
  first_link=$!
  wine "$tools_dir/wait_for_window.exe" Tunora || fail "no Tunora window after opening the link"
  grep -qF 'argc=1 argv=["tunora://connect?server=eu-west"]' "$calls" ||
    { cat "$calls" >&2; fail "Tunora did not get exactly the link as its argument"; }
  wine "$tools_dir/open_link.exe" "tunora://connect?server=us-east" ||
    fail "the second link did not end with exit code 0"
  grep -q " DispatchToProtocolHandler hwnd=" "$calls" || fail "the second link was not handed over"
  [ "$(grep -c " FlutterDesktopEngineCreate " "$calls")" -eq 1 ] || fail "the second link started an engine"
}

close_tunora() {
  wine taskkill /im tunora.exe >/dev/null 2>&1
  set +e
  wait $first_link
  exit_code=$?
  set -e
  [ $exit_code -eq 0 ] || { cat "$work/first_link.log" >&2; fail "Tunora ended with exit code $exit_code"; }
}

# run_quiet_uninstall <uninstall key>: runs the entry's quiet-uninstall
# command as Apps & features would. The NSIS uninstaller goes on in a copy of
# itself and returns at once: the entry, removed last, tells when it is done.
run_quiet_uninstall() {
  command=$(reg_value "$1" QuietUninstallString)
  [ -n "$command" ] || fail "no quiet-uninstall command in $1"
  run_command_line "$command" || fail "$command: exit code $?"
  wait_until "the uninstaller has removed the entry" key_absent "$1"
}

# refused_while_running <what> <snapshot> <windows command line>: the command
# ends with exit code 2 and leaves the prefix as it was.
refused_while_running() {
  exit_code=0
  run_command_line "$3" || exit_code=$?
  [ $exit_code -eq 2 ] || fail "$1 while Tunora runs: exit code $exit_code, expected 2"
  same_as_snapshot "$2" "$2-after-refusal" "$1 while Tunora runs"
}

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Tunora'

nsis_per_machine() {
  start_session
  snapshot before
  wine "$(winepath -w "$nsis_installer")" /S /AllUsers || fail "silent per-machine install: exit code $?"
  install_dir='C:\Program Files\Tunora'
  check_files "$nsis_staged" "$drive_c/Program Files/Tunora" uninstall.exe
  check_shortcut "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" "$install_dir"
  check_values "HKLM\\$uninstall_key" "DisplayName=Tunora" "DisplayVersion=$display_version" \
    "Publisher=Tunora" "DisplayIcon=\"$install_dir\\tunora.exe\",0" "InstallLocation=$install_dir" \
    "UninstallString=\"$install_dir\\uninstall.exe\" /AllUsers" \
    "QuietUninstallString=\"$install_dir\\uninstall.exe\" /AllUsers /S" "NoModify=0x1" "NoRepair=0x1"
  # Kilobytes, as Apps & features reads it.
  size_kb=$(find "$drive_c/Program Files/Tunora" -type f -printf '%s\n' | awk '{ sum += $1 } END { print int(sum / 1024) }')
  [ "$(reg_value "HKLM\\$uninstall_key" EstimatedSize)" = "$(printf '0x%x' $size_kb)" ] ||
    fail "EstimatedSize $(reg_value "HKLM\\$uninstall_key" EstimatedSize), expected $size_kb KB"
  check_scheme 'HKLM\Software\Classes' "$install_dir"
  key_exists 'HKCU\Software\Classes\tunora' && fail "a per-machine install wrote the user's scheme key"
  key_exists "HKCU\\$uninstall_key" && fail "a per-machine install wrote a per-user entry"

  launch_by_link
  snapshot installed
  refused_while_running "installing again" installed "\"$(winepath -w "$nsis_installer")\" /S /AllUsers"
  # Run in place (_?=), the uninstaller reports its own exit code.
  refused_while_running "uninstalling" installed "\"$install_dir\\uninstall.exe\" /AllUsers /S _?=$install_dir"
  close_tunora

  run_quiet_uninstall "HKLM\\$uninstall_key"
  wait_until "the install folder is gone" path_absent "$drive_c/Program Files/Tunora"
  same_as_snapshot before after "uninstall"
}

nsis_per_user() {
  start_session
  snapshot before
  wine "$(winepath -w "$nsis_installer")" /S || fail "silent per-user install: exit code $?"
  install_dir="$user_profile\\AppData\\Local\\Programs\\Tunora"
  check_files "$nsis_staged" "$user_profile_unix/AppData/Local/Programs/Tunora" uninstall.exe
  check_shortcut "$user_profile_unix/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" "$install_dir"
  check_values "HKCU\\$uninstall_key" "DisplayName=Tunora" "DisplayVersion=$display_version" \
    "InstallLocation=$install_dir" "QuietUninstallString=\"$install_dir\\uninstall.exe\" /CurrentUser /S"
  # Wine 8 does not merge the user's Software\Classes into HKEY_CLASSES_ROOT,
  # so ShellExecuteExW cannot open a per-user scheme under Wine (Windows
  # does): the key is checked, the launch is left to the per-machine case.
  check_scheme 'HKCU\Software\Classes' "$install_dir"
  key_exists 'HKLM\Software\Classes\tunora' && fail "a per-user install wrote the machine's scheme key"
  key_exists "HKLM\\$uninstall_key" && fail "a per-user install wrote a per-machine entry"

  run_quiet_uninstall "HKCU\\$uninstall_key"
  wait_until "the install folder is gone" path_absent "$user_profile_unix/AppData/Local/Programs/Tunora"
  same_as_snapshot before after "uninstall"
}

# tunora_entries: the Apps & features entries named Tunora, machine-wide and
# the user's, one key a line.
tunora_entries() {
  for root in HKLM HKCU; do
    wine reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r' |
      awk '/^HKEY_/ { key = $0 } /^    DisplayName    REG_SZ    Tunora$/ { print key }'
  done
}
count_entries() { tunora_entries | wc -l; }

upgrade() {
  start_session
  snapshot before
  shortcuts="$user_profile_unix/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  user_install="$user_profile_unix/AppData/Local/Programs/Tunora"
  wine "$(winepath -w "$lower_dir/Tunora-$lower_display_version-x64-setup.exe")" /S || fail "lower version install"
  [ -f "$user_install/retired.txt" ] || fail "the lower version did not install its own file"
  # The lower version is the signed build: so are the programs it installed.
  for program in tunora.exe uninstall.exe; do
    osslsigncode verify -CAfile "$lower_dir/certificate.pem" -in "$user_install/$program" >/dev/null 2>&1 ||
      fail "the installed $program is not signed"
  done
  wine "$(winepath -w "$nsis_installer")" /S || fail "upgrade install: exit code $?"
  check_files "$nsis_staged" "$user_install" uninstall.exe
  check_values "HKCU\\$uninstall_key" "DisplayVersion=$display_version"
  [ "$(count_entries)" -eq 1 ] || fail "NSIS upgrade: $(count_entries) entries"
  [ "$(find "$shortcuts" -name '*.lnk' | wc -l)" -eq 1 ] || fail "NSIS upgrade: not one shortcut"
  run_quiet_uninstall "HKCU\\$uninstall_key"
  wait_until "the install folder is gone" path_absent "$user_install"
  same_as_snapshot before after-nsis "NSIS upgrade, then uninstall"

  machine_install="$drive_c/Program Files/Tunora"
  wine msiexec /i "$(winepath -w "$lower_dir/Tunora-$lower_display_version-x64.msi")" /qn || fail "lower version MSI"
  [ -f "$machine_install/retired.txt" ] || fail "the lower version MSI did not install its own file"
  wine msiexec /i "$(winepath -w "$msi_package")" /qn || fail "MSI major upgrade: exit code $?"
  check_files "$msi_staged" "$machine_install"
  [ "$(count_entries)" -eq 1 ] || fail "MSI upgrade: $(count_entries) entries"
  # In the user's Start menu under Wine, as in the msi case.
  [ "$(find "$shortcuts" -name '*.lnk' | wc -l)" -eq 1 ] || fail "MSI upgrade: not one shortcut"
  wine msiexec /x "$(winepath -w "$msi_package")" /qn || fail "MSI uninstall: exit code $?"
  same_as_snapshot before after-msi "MSI upgrade, then uninstall"
}

msi() {
  start_session
  snapshot before
  wine msiexec /i "$(winepath -w "$msi_package")" /qn || fail "msiexec /i: exit code $?"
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
  wine msiexec /x "$(winepath -w "$msi_package")" /qn || fail "msiexec /x: exit code $?"
  same_as_snapshot before after "msiexec /x"
}

# The lower version: the same sources with a lower project(VERSION), one file
# of its own that this version no longer ships, and signing with a throwaway
# certificate. Built once, used by the signing and upgrade cases.
lower_version_build() {
  rm -rf "$lower_dir"
  mkdir -p "$lower_dir/source"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$lower_dir/source" -xf -
  sed -i "s/^project(tunora VERSION [0-9.]*/project(tunora VERSION $lower_project_version/" \
    "$lower_dir/source/CMakeLists.txt"
  echo "shipped by $lower_display_version only" >"$lower_dir/retired.txt"
  echo "install(FILES \"$lower_dir/retired.txt\" DESTINATION .)" >>"$lower_dir/source/cmake/install.cmake"
  openssl req -x509 -newkey rsa:2048 -keyout "$lower_dir/key.pem" -out "$lower_dir/certificate.pem" -days 2 \
    -subj "/CN=Tunora throwaway test certificate" -passout pass:throwaway-password 2>/dev/null
  cmake -S "$lower_dir/source" -B "$lower_dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTUNORA_SIGNING_CERTIFICATE="$lower_dir/certificate.pem" \
    -DTUNORA_SIGNING_KEY="$lower_dir/key.pem" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail configure; }
  TUNORA_SIGNING_PASSWORD=throwaway-password cmake --build "$lower_dir" --target package -j2 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "building the lower version's installers"; }
  ! grep -rq throwaway-password "$lower_dir/CMakeCache.txt" "$lower_dir"/CPack*Config.cmake ||
    fail "the signing password was stored in the build"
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
  msiextract -C "$work/extracted" "$lower_dir/Tunora-$lower_display_version-x64.msi" >/dev/null
  shipped_host=$(find "$work/extracted" -name tunora.exe)
  for file in "$lower_dir/Tunora-$lower_display_version-x64-setup.exe" "$lower_dir/Tunora-$lower_display_version-x64.msi" \
    "$shipped_host"; do
    osslsigncode verify -CAfile "$lower_dir/certificate.pem" -in "$file" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "$file: signature not accepted"; }
    tamper "$file" "$work/tampered.${file##*.}"
    ! osslsigncode verify -CAfile "$lower_dir/certificate.pem" -in "$work/tampered.${file##*.}" >/dev/null 2>&1 ||
      fail "$file: a tampered copy passed verification"
  done
  ! osslsigncode verify -in "$nsis_installer" >/dev/null 2>&1 || fail "the default build signed its installer"
  echo "signed and verified: installer, MSI and the tunora.exe inside; tampered copies rejected"
}

case $case_name in
lower_version_build | signing | nsis_per_machine | nsis_per_user | upgrade | msi) $case_name ;;
*) fail "unknown case $case_name" ;;
esac
