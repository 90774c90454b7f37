/*
 * Runs CreateProcessW in a loop that goes round again only after ERROR_INTERNAL_ERROR.
 */
#include "start_process.h"

#include <cstdio>

BOOL StartProcess(const wchar_t* executable, wchar_t* command_line, BOOL inherit_handles,
                  DWORD creation_flags, const wchar_t* directory, STARTUPINFOW* startup,
                  PROCESS_INFORMATION* information, bool past_refusals) {
  // With a single try, the first refusal already meets attempt == tries and returns.
  const int tries = past_refusals ? 5 : 1;
  constexpr DWORD kPauseMs = 200;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(executable, command_line, nullptr, nullptr, inherit_handles, creation_flags,
                       nullptr, directory, startup, information)) {
      return TRUE;
    }
    const DWORD error = GetLastError();
    // Nothing is called between GetLastError and this return, so the caller can still read the
    // same error.
    if (error != ERROR_INTERNAL_ERROR || attempt == tries) return FALSE;
    std::fprintf(stderr, "Wine refused to start %ls (error %lu, try %d of %d); trying again\n",
                 command_line != nullptr ? command_line : executable, error, attempt, tries);
    std::fflush(stderr);
    Sleep(kPauseMs);
  }
}
