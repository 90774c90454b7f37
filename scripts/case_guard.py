#!/usr/bin/env python3
"""Ends what a test case or a Wine session started, however it ends.

    case_guard.py <owner> <pid>... [--folder <folder>]
    case_guard.py --list <owner>

Started by a case (packaging_test.sh) or a Wine session (wine_session.sh),
detached, once it has exported TUNORA_TEST_OWNER=<owner>, a name of its
own: every process it starts from then on, Wine's server and the programs
it runs, X servers and setups among them, inherits that variable, even
those that leave the case's process tree. Once any of the pids has ended
(the case itself, or the ctest that runs it: a timeout kills the case, a
killed ctest leaves it running), every process that carries the variable
is killed; with --folder, whatever is mounted under the folder is
unmounted and the folder removed. A case that ended as it should has done
all of that itself, and leaves the guard nothing to do. With --list, it
prints the processes that carry the variable, "<pid>: <command line>" a
line each, and ends: what a case still runs, for its waits and failures.
"""
import os
import select
import signal
import subprocess
import sys
import time

OWNER_VARIABLE = b"TUNORA_TEST_OWNER"
# Far past the longest case's CTest timeout: the guard never outlives a
# forgotten run by more.
LONGEST_WAIT_S = 4 * 3600
# Killed processes are gone within this; a process that a fork gave the
# variable meanwhile is caught by the next sweep.
SWEEP_ROUNDS = 50
SWEEP_INTERVAL_S = 0.1


def owned_processes(owner):
    """The processes, other than this one, whose environment names owner."""
    mark = OWNER_VARIABLE + b"=" + os.fsencode(owner)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if mark in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or a kernel thread
    return found


def mounts_under(folder):
    """Mount points at or below folder, deepest first."""
    prefix = folder.rstrip("/") + "/"
    points = []
    with open("/proc/self/mountinfo") as mountinfo:
        for line in mountinfo:
            # Octal escapes stand for spaces and the like.
            point = line.split()[4].encode().decode("unicode_escape")
            if point == folder.rstrip("/") or point.startswith(prefix):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def wait_for_any(pids):
    handles = []
    for pid in pids:
        try:
            handles.append(os.pidfd_open(pid))
        except ProcessLookupError:
            return  # already ended
    select.select(handles, [], [], LONGEST_WAIT_S)


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
        return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()


def list_owned(owner):
    for pid in owned_processes(owner):
        try:
            print(f"{pid}: {command_line(pid)}")
        except OSError:
            pass  # ended meanwhile


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--list"] and len(arguments) == 2:
        list_owned(arguments[1])
        return
    folder = None
    if "--folder" in arguments:
        at = arguments.index("--folder")
        folder = arguments[at + 1]
        del arguments[at:at + 2]
    if len(arguments) < 2:
        sys.exit("usage: case_guard.py <owner> <pid>... [--folder <folder>] | --list <owner>")
    owner = arguments[0]
    wait_for_any([int(pid) for pid in arguments[1:]])
    for _ in range(SWEEP_ROUNDS):
        owned = owned_processes(owner)
        if not owned:
            break
        for pid in owned:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(SWEEP_INTERVAL_S)
    if folder is None:
        return
    for point in mounts_under(folder):
        subprocess.run(["umount", "--lazy", point], check=False)
    if os.path.isdir(folder) and not mounts_under(folder):
        subprocess.run(["rm", "-rf", "--one-file-system", folder], check=False)


if __name__ == "__main__":
    main()
