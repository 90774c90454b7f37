#include "bounded_run.h"

#include <vector>

#include "scoped_handle.h"

namespace installer_support {

namespace {

// How long a terminated program and what it started are given to be gone.
constexpr DWORD kTerminatedWaitMs = 5000;
constexpr DWORD kTerminatedPollMs = 50;

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof(accounting), nullptr)) {
    return 1;
  }
  return accounting.ActiveProcesses;
}

}  // namespace

BoundedRun RunWithBound(const std::wstring& command_line, DWORD wait_ms) {
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &started)) {
    return {BoundedRun::Outcome::kNotStarted, GetLastError()};
  }
  const ScopedHandle process(started.hProcess);
  // In a job of its own, so that a hung one is ended with what it started
  // (a child it waits for), which would hold its files on. A system that
  // cannot nest jobs ends the program alone.
  const ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  const bool in_job = job.get() != nullptr && AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  if (WaitForSingleObject(process.get(), wait_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    GetExitCodeProcess(process.get(), &exit_code);
    return {BoundedRun::Outcome::kEnded, exit_code};
  }
  if (in_job) {
    TerminateJobObject(job.get(), ERROR_TIMEOUT);
  } else {
    TerminateProcess(process.get(), ERROR_TIMEOUT);
  }
  const ULONGLONG deadline = GetTickCount64() + kTerminatedWaitMs;
  bool gone = WaitForSingleObject(process.get(), kTerminatedWaitMs) == WAIT_OBJECT_0;
  while (gone && in_job && ActiveProcesses(job.get()) != 0) {
    if (GetTickCount64() > deadline) {
      gone = false;
      break;
    }
    Sleep(kTerminatedPollMs);
  }
  return {gone ? BoundedRun::Outcome::kTimedOut : BoundedRun::Outcome::kStillRunning, 0};
}

}  // namespace installer_support
