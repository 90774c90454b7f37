// Starting a process in a test, past Wine's refusals on a busy machine.
#ifndef TESTS_SUPPORT_START_PROCESS_H_
#define TESTS_SUPPORT_START_PROCESS_H_

#include <windows.h>

// CreateProcessW with these arguments (no process or thread attributes, no
// environment of its own). Wine now and then refuses to create a process on
// a busy machine, with ERROR_INTERNAL_ERROR, before any of the program has
// run: unless the caller counts such refusals itself (past_refusals false),
// each is said on standard error and the start tried again, 200 ms later,
// five tries in all. On failure, GetLastError is the last try's error.
BOOL StartProcess(const wchar_t* executable, wchar_t* command_line, BOOL inherit_handles,
                  DWORD creation_flags, const wchar_t* directory, STARTUPINFOW* startup,
                  PROCESS_INFORMATION* information, bool past_refusals = true);

#endif  // TESTS_SUPPORT_START_PROCESS_H_
