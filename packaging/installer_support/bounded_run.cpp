#include "bounded_run.h"

#include <vector>

#include "scoped_handle.h"

namespace installer_support {

namespace {

// How long a terminated process is given to be gone.
constexpr DWORD kTerminatedWaitMs = 5000;

}  // namespace

BoundedRun RunWithBound(const std::wstring& command_line, DWORD wait_ms) {
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return {BoundedRun::Outcome::kNotStarted, GetLastError()};
  }
  const ScopedHandle process(started.hProcess);
  CloseHandle(started.hThread);
  if (WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), ERROR_TIMEOUT);
    WaitForSingleObject(process.get(), kTerminatedWaitMs);
    return {BoundedRun::Outcome::kTimedOut, 0};
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.get(), &exit_code);
  return {BoundedRun::Outcome::kEnded, exit_code};
}

}  // namespace installer_support
