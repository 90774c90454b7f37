#ifndef PACKAGING_INSTALLER_SUPPORT_BOUNDED_RUN_H_
#define PACKAGING_INSTALLER_SUPPORT_BOUNDED_RUN_H_

#include <windows.h>

#include <string>

namespace installer_support {

// What running a program to its end came to.
struct BoundedRun {
  enum class Outcome {
    kEnded,
    kNotStarted,
    // It did not end in time, and was ended, with what it had started.
    kTimedOut,
    // It did not end in time, and it or what it had started still ran once
    // it had been terminated and waited for.
    kStillRunning,
  };
  Outcome outcome = Outcome::kEnded;
  // kEnded: its exit code; kNotStarted: the error starting it gave.
  DWORD code = 0;
};

// Starts command_line (its program quoted first) and waits up to wait_ms
// for it to end. One still running then is terminated with the processes
// it started, and waited for a moment more, so that the caller goes on
// with none of it running and its files free (kTimedOut), or knows that
// some of it still runs (kStillRunning).
BoundedRun RunWithBound(const std::wstring& command_line, DWORD wait_ms);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_BOUNDED_RUN_H_
