#ifndef PACKAGING_INSTALLER_SUPPORT_RUN_LOCK_H_
#define PACKAGING_INSTALLER_SUPPORT_RUN_LOCK_H_

#include <windows.h>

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

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_RUN_LOCK_H_
