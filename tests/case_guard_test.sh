#!/bin/bash
# A packaging case ends with everything it started and mounted, however it
# is ended: killed, as CTest kills a case at its timeout, or left running by
# its runner, killed as an ended ctest is (scripts/case_guard.py). The case
# is install_stays_whole_fresh, ended while a setup of its runs, its Wine
# session up and its drives mounted.
#   case_guard_test.sh <build-dir> <source-dir> <tools-dir>
set -eu
build_dir=$1 source_dir=$2 tools_dir=$3

fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

# wait_for <command...>: runs the command until it succeeds, for at most 60
# seconds; 1 if it never did.
wait_for() {
  deadline=$((SECONDS + 60))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# The processes of the case whose folder is $work, with their command lines.
case_processes() { python3 "$source_dir/scripts/case_guard.py" --list "$work"; }
setup_runs() { case_processes | grep -q 'setup\.exe'; }
nothing_runs() { [ -z "$(case_processes)" ]; }
mounted() { grep -qF " $work/" /proc/mounts; }
unmounted() { ! mounted; }
gone() { [ ! -e "$work" ]; }

# The case runs against a folder of its own beside the build, holding the
# build's installers and settings: its folder is the only one made there.
case_build="$build_dir/case-guard-test"
rm -rf "$case_build"
mkdir "$case_build"
trap 'rm -rf "$case_build"' EXIT
ln -s "$build_dir"/Tunora-*-setup.exe "$build_dir"/Tunora-*.msi "$build_dir/_CPack_Packages" \
  "$build_dir/CMakeCache.txt" "$build_dir/CPackConfig.cmake" "$case_build/"

for ending in case_killed runner_killed; do
  pid_file=$(mktemp)
  # The runner: a shell that runs the case and waits for it, as ctest does.
  setsid bash -c '"$@" & echo $! >"'"$pid_file"'"; wait' runner \
    "$source_dir/tests/packaging_test.sh" "$case_build" "$source_dir" "$tools_dir" install_stays_whole_fresh \
    >/dev/null 2>&1 &
  runner=$!
  wait_for test -s "$pid_file" || fail "$ending: the case did not start"
  case_pid=$(cat "$pid_file")
  rm "$pid_file"
  case_folder() {
    work=$(ls -d "$case_build"/packaging-work.* 2>/dev/null | head -n 1)
    [ -n "$work" ]
  }
  wait_for case_folder || fail "$ending: the case made no folder"
  wait_for mounted || fail "$ending: the case did not mount its drives"
  wait_for setup_runs || fail "$ending: no setup of the case ran"
  printf '%s: the case (process %s) runs %s processes, its drives mounted\n' \
    "$ending" "$case_pid" "$(case_processes | wc -l)"
  case $ending in
  case_killed) kill -KILL "$case_pid" ;;
  runner_killed) kill -KILL "$runner" ;;
  esac
  wait $runner 2>/dev/null || true
  wait_for nothing_runs || { case_processes >&2; fail "$ending: the processes above of the case still run"; }
  wait_for unmounted || { grep -F " $work/" /proc/mounts >&2; fail "$ending: the case's drives above are still mounted"; }
  wait_for gone || fail "$ending: the case's folder $work is still there"
  # Ended: gone, or a zombie that its new parent has not reaped yet.
  case_ended() { ! grep -qs '^State:[[:space:]]*[RSDT]' "/proc/$case_pid/status"; }
  wait_for case_ended || fail "$ending: the case still runs"
  echo "$ending: nothing of the case is left"
done
