#ifndef SHELL_SINGLE_INSTANCE_H_
#define SHELL_SINGLE_INSTANCE_H_

#include <windows.h>

#include <string>

// What a launch comes to. Every outcome but kRunning ends the process, with
// the exit code ExitCode gives.
enum class LaunchOutcome {
  // This launch is the running copy: it owns the instance mutex, or none
  // could be made and it runs without the guard.
  kRunning,
  // The running copy's window took the command line: dispatched, restored,
  // raised and activated.
  kHandedOver,
  // No window of the host's class bears the title, it went away before it
  // answered, or it was closing and refused the command line.
  kNoWindow,
  // The hand-offs of other launches kept this one from its turn until the
  // deadline; nothing was looked for.
  kNoTurn,
  // Nothing was sent: the window did not answer by the deadline, Windows
  // takes its thread as hung, the dispatch could not be started, or the
  // running copy is one this launch may not hand over to.
  kNotHandedOver,
  // The protocol handler's dispatch had not returned by the deadline, or
  // the window took the command line and began to close during it: the
  // running copy may or may not have the command line.
  kDeliveryUnknown,
};

// The process exit code of a launch that ends with outcome: 0 handed over
// (and after a normal end), 2 nothing handed over, 3 delivery unknown.
int ExitCode(LaunchOutcome outcome);

// Keeps one running copy per user session. The first launch owns the
// instance mutex until Release; a later launch hands its command line over
// to the running copy's window, or takes over when that copy ends while it
// waits. Everything a launch waits on ends by one deadline.
class SingleInstance {
 public:
  // deadline: GetTickCount64 time by which a later launch has ended.
  explicit SingleInstance(ULONGLONG deadline) : deadline_(deadline) {}
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Creates the instance mutex and, when a copy already runs, hands over to
  // it or takes over from it.
  LaunchOutcome Claim();

  // Releases the instance mutex if this launch owns it, on the thread that
  // claimed it, once no engine of this process runs any more; later calls do
  // nothing.
  void Release();

  // Hands over to the window of the host's class titled title, once it has
  // answered: passes it to the protocol handler, restores, raises and
  // activates it. Hand-offs take turns; nothing waits past deadline.
  static LaunchOutcome HandOff(const std::wstring& title, ULONGLONG deadline);

  // Makes window, which is closing, unfindable for hand-offs at once,
  // waiting for nothing. The window refuses the command lines sent to it
  // from then on (see Win32Window), which a launch reads as not delivered.
  static void WithdrawFromHandOff(HWND window);

  // How long a hand-off that a window's opening starts may take.
  static constexpr DWORD kWindowTimeoutMs = 3000;

 private:
  // The step after CreateMutexW: error is the last error it left; mutex the
  // handle it gave or, after ERROR_ACCESS_DENIED, the handle OpenMutexW gave
  // to wait on (null when there is none). The object keeps the handle.
  LaunchOutcome ClaimAfterCreate(DWORD error, HANDLE mutex);

  // Hands over, or waits for the running copy to be ready or to end.
  LaunchOutcome HandOverOrTakeOver();
  // Waits, without ever handing over, for a copy this user may not hand
  // over to to end.
  LaunchOutcome TakeOverFromDeniedCopy();
  // Waits one poll at most for the mutex; true when this launch owns it.
  bool TakeOver();

  const ULONGLONG deadline_;
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

#endif  // SHELL_SINGLE_INSTANCE_H_
