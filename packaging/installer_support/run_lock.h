#ifndef PACKAGING_INSTALLER_SUPPORT_RUN_LOCK_H_
#define PACKAGING_INSTALLER_SUPPORT_RUN_LOCK_H_

#include <windows.h>

#include <string>
#include <vector>

#include "scoped_handle.h"

namespace installer_support {

// One setup or uninstall of Tunora at a time: a named mutex that each run
// owns from its start until it ends (or lets go of it), so that no run
// looks at or changes the install while another one does. It is in the
// Global\ namespace: per-machine runs share one install whichever session
// they run in (an administrator's desktop, another user's, a deployment
// tool's session 0), and a Local\ name would be per session. Any user may
// open and wait for it, as per-user runs of standard users take it too; a
// run that ended without letting go (killed) leaves it abandoned, which
// the next run takes.
class RunLock {
 public:
  static constexpr wchar_t kName[] = L"Global\\TunoraSetupRun";
  // How long a run waits for another to end before it gives up.
  static constexpr DWORD kWaitMs = 60000;

  enum class Outcome {
    kTaken,
    // Another run held it all the wait.
    kHeldElsewhere,
    // It could not be created or opened (error says why).
    kUnavailable,
  };
  struct Attempt {
    Outcome outcome = Outcome::kTaken;
    DWORD error = 0;
  };

  RunLock() = default;
  // Let go with the handle, as when the process ends.
  ~RunLock() { Release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Waits up to wait_ms for the lock; taking it twice is taking it once.
  Attempt Take(DWORD wait_ms);
  void Release();
  bool held() const { return mutex_.valid(); }

 private:
  ScopedHandle mutex_;
};

// While a run holds the lock, an uninstall of the install that runs in this
// session (a process whose image is one of the install's uninstaller
// programs, by identity) is either ending, its lock let go, or waiting for
// the lock (uninstall.exe waits for the uninstaller it started, which waits
// for the lock): none can be past it. Its programs cannot be replaced while
// it runs, and it would remove what the run wrote; the run gives way.
// How long an ending one is given to be gone (and a starting one to be
// seen): far less than the lock's wait, and far more than the few steps
// left to it.
constexpr DWORD kEndingUninstallWaitMs = 3000;
constexpr DWORD kUninstallPollMs = 100;

// Waits up to wait_ms for the processes that run one of programs to end;
// the ids of those that run then, which wait for this run. A program in
// use while no process is seen running it may be one that is starting: it
// is looked for again until the wait is over (and is left to the file
// checks then, a user of the file that is no uninstall).
std::vector<DWORD> UninstallsWaitingForLock(const std::vector<std::wstring>& programs,
                                            DWORD wait_ms);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_RUN_LOCK_H_
