#include "single_instance.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "window_class_registry.h"

// Exported by the protocol handler plugin: passes the launch to the running
// copy whose window it is given, as WM_COPYDATA; true when the window
// answered that it took it.
extern "C" __declspec(dllimport) bool DispatchToProtocolHandler(HWND window);

namespace {

// Marks the running copy in the user's session.
constexpr wchar_t kInstanceMutexName[] = L"TunoraMutex";
// Held by a launch while it hands over to a running copy's window: one
// hand-off at a time reaches the window.
constexpr wchar_t kHandOffMutexName[] = L"TunoraHandOffMutex";

// The title the application gives its window once running; a later launch
// looks for it.
constexpr wchar_t kRunningWindowTitle[] = L"Tunora";

// How often a later launch looks for the titled window while it waits for
// the running copy to be ready or to end.
constexpr DWORD kRunningCopyPollMs = 50;
// How long one probe of a running copy's window waits for its answer before
// the launch looks again whether Windows takes the window's thread as hung.
constexpr DWORD kProbeSliceMs = 100;

constexpr int kExitNotHandedOver = 2;
constexpr int kExitDeliveryUnknown = 3;

bool HasPassed(ULONGLONG deadline) { return GetTickCount64() >= deadline; }

// How long a wait that must end by deadline (GetTickCount64 time) may take,
// at most longest; 0 once the deadline has passed, when nothing may wait any
// more: a zero timeout is not "at once" everywhere (SendMessageTimeout under
// Wine waits as long as the window does not answer).
DWORD WaitBound(ULONGLONG deadline, DWORD longest) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) return 0;
  return static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, longest));
}

// Waits for object until deadline, answering meanwhile the messages other
// threads send this one: the thread it waits for may be sending to one of
// its windows. Returns what WaitForSingleObject would.
DWORD WaitAnsweringSentMessages(HANDLE object, ULONGLONG deadline) {
  for (;;) {
    const DWORD bound = WaitBound(deadline, INFINITE - 1);
    if (bound == 0) return WAIT_TIMEOUT;
    const DWORD wait = MsgWaitForMultipleObjects(1, &object, FALSE, bound, QS_SENDMESSAGE);
    if (wait != WAIT_OBJECT_0 + 1) return wait;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// A turn at the hand-off: the hand-off mutex, held from construction (unless
// it could not be had by the deadline) until destruction, or until the
// process ends once KeepUntilProcessEnds was called.
class HandOffTurn {
 public:
  explicit HandOffTurn(ULONGLONG deadline)
      : mutex_(CreateMutexW(nullptr, FALSE, kHandOffMutexName)) {
    // Without the mutex there is no one to take turns with.
    if (mutex_ == nullptr) return;
    const DWORD wait = WaitAnsweringSentMessages(mutex_, deadline);
    // An abandoned mutex is held all the same: its holder ended mid-hand-off.
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    timed_out_ = !held_;
  }
  ~HandOffTurn() {
    if (kept_) return;
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  HandOffTurn(const HandOffTurn&) = delete;
  HandOffTurn& operator=(const HandOffTurn&) = delete;

  // Whether another holder kept the mutex past the deadline.
  bool timed_out() const { return timed_out_; }

  // Keeps the turn while a dispatch that did not return is still in flight:
  // the process's end abandons the mutex, which passes the turn on.
  void KeepUntilProcessEnds() { kept_ = true; }

 private:
  HANDLE mutex_;
  bool held_ = false;
  bool timed_out_ = false;
  bool kept_ = false;
};

enum class Answer { kAnswered, kGone, kNotAnswering };

// Waits for the window's thread to answer a message, giving up as soon as
// Windows takes that thread as hung, and at the deadline. The dispatch and
// the calls that follow it would otherwise wait as long as the thread hangs.
Answer ProbeWindow(HWND window, ULONGLONG deadline) {
  for (;;) {
    const DWORD bound = WaitBound(deadline, kProbeSliceMs);
    if (bound == 0) return Answer::kNotAnswering;
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, bound, &ignored) != 0) {
      return Answer::kAnswered;
    }
    // A window that went away has not answered: its copy may have ended.
    if (!IsWindow(window)) return Answer::kGone;
    if (IsHungAppWindow(window)) return Answer::kNotAnswering;
  }
}

// Whether window is still a hand-off target: there, and titled title. A
// withdrawing window stops taking command lines first and clears its title
// after, on its own thread, so a title read after the dispatch returned
// vouches for a window that was not closing when the command line arrived.
bool IsStillTarget(HWND window, const std::wstring& title) {
  // Read from the window's record, without a message to its thread; one
  // character more than the title tells a longer title from it.
  std::wstring text(title.size() + 2, L'\0');
  const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(length, 0)));
  return IsWindow(window) && text == title;
}

// Runs the protocol handler's dispatch on a thread of its own, so that a
// running copy that stops answering in the middle of it cannot hold this
// launch past the deadline; the window may be this thread's own. A dispatch
// that has not returned by then keeps the turn until the process ends.
LaunchOutcome Dispatch(HWND window, const std::wstring& title, ULONGLONG deadline,
                       HandOffTurn& turn) {
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](void* target) -> DWORD {
        return DispatchToProtocolHandler(static_cast<HWND>(target)) ? TRUE : FALSE;
      },
      window, 0, nullptr);
  if (worker == nullptr) return LaunchOutcome::kNotHandedOver;
  const bool returned = WaitAnsweringSentMessages(worker, deadline) == WAIT_OBJECT_0;
  DWORD taken = FALSE;
  if (returned) GetExitCodeThread(worker, &taken);
  CloseHandle(worker);
  if (!returned) {
    turn.KeepUntilProcessEnds();
    return LaunchOutcome::kDeliveryUnknown;
  }
  // A window that still bears the title was not closing when the command
  // line arrived, whatever it answered (a copy of an earlier version
  // answers what its application does).
  if (IsStillTarget(window, title)) return LaunchOutcome::kHandedOver;
  // Refused by a closing window, or sent to one already gone: nothing was
  // delivered, and the launch looks again, or takes over once that copy has
  // ended. Taken by one that began to close meanwhile: its engine may end
  // before it acts on the command line.
  return taken != FALSE ? LaunchOutcome::kDeliveryUnknown : LaunchOutcome::kNoWindow;
}

// Restores, raises and activates the window that took the launch.
void Raise(HWND window) {
  // A placement that cannot be read stays zero, which shows the window normally.
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  int show_command = SW_SHOWNORMAL;
  if (placement.showCmd == SW_SHOWMINIMIZED) show_command = SW_RESTORE;
  if (placement.showCmd == SW_SHOWMAXIMIZED) show_command = SW_SHOWMAXIMIZED;
  // Posted, not sent: the window's thread may stop answering at any time.
  ShowWindowAsync(window, show_command);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
               SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
  SetForegroundWindow(window);
}

// The full path of a process's executable; empty when it cannot be read.
std::wstring ExecutablePath(HANDLE process) {
  // The longest path Windows knows.
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return std::wstring();
  path.resize(length);
  return path;
}

bool IsSameExecutable(HWND window, const std::wstring& own_path) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return false;
  const std::wstring path = ExecutablePath(process);
  CloseHandle(process);
  return !path.empty() &&
         CompareStringOrdinal(path.c_str(), -1, own_path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether window is of the host's class, which only a hand-off may use.
bool IsOfHostClass(HWND window) {
  wchar_t class_name[std::size(kWindowClassName) + 1] = {};
  GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
  return std::wcscmp(class_name, kWindowClassName) == 0;
}

// Shows a window titled "Tunora" of another copy of this program, so that
// the user sees the application that did not take the launch. Windows of the
// host's class are left to the hand-off, other programs' windows of that
// title alone.
void ShowTitledWindowOfThisProgram() {
  const std::wstring own_path = ExecutablePath(GetCurrentProcess());
  for (HWND window = FindWindowExW(nullptr, nullptr, nullptr, kRunningWindowTitle);
       window != nullptr; window = FindWindowExW(nullptr, window, nullptr, kRunningWindowTitle)) {
    if (!IsOfHostClass(window) && IsSameExecutable(window, own_path)) {
      // Posted, not sent: that copy's thread may not be answering.
      ShowWindowAsync(window, SW_SHOWNORMAL);
      return;
    }
  }
}

}  // namespace

int ExitCode(LaunchOutcome outcome) {
  switch (outcome) {
    case LaunchOutcome::kRunning:
    case LaunchOutcome::kHandedOver:
      return EXIT_SUCCESS;
    case LaunchOutcome::kNoWindow:
    case LaunchOutcome::kNoTurn:
    case LaunchOutcome::kNotHandedOver:
      return kExitNotHandedOver;
    case LaunchOutcome::kDeliveryUnknown:
      return kExitDeliveryUnknown;
  }
  return kExitDeliveryUnknown;
}

SingleInstance::~SingleInstance() {
  Release();
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

LaunchOutcome SingleInstance::Claim() {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutexName);
  const DWORD error = GetLastError();
  // Refused, this user may still be allowed to wait for the mutex.
  if (error == ERROR_ACCESS_DENIED) {
    mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kInstanceMutexName);
  }
  return ClaimAfterCreate(error, mutex);
}

LaunchOutcome SingleInstance::ClaimAfterCreate(DWORD error, HANDLE mutex) {
  mutex_ = mutex;
  switch (error) {
    case ERROR_ALREADY_EXISTS:
      return HandOverOrTakeOver();
    case ERROR_ACCESS_DENIED:
      return TakeOverFromDeniedCopy();
    default:
      // Without a mutex (its name taken by another kind of object) the launch
      // runs unguarded.
      owned_ = mutex_ != nullptr;
      return LaunchOutcome::kRunning;
  }
}

void SingleInstance::Release() {
  if (!owned_) return;
  owned_ = false;
  ReleaseMutex(mutex_);
}

// Waits, bounded, for the running copy to be ready to take the launch or to
// end. A launch that comes while the running copy starts or closes is thus
// neither dropped nor run beside it. Whichever wait meets the deadline, the
// launch ends the same way: a turn not had is the deadline met waiting for it.
LaunchOutcome SingleInstance::HandOverOrTakeOver() {
  for (;;) {
    const LaunchOutcome hand_off = HandOff(kRunningWindowTitle, deadline_);
    if (hand_off == LaunchOutcome::kNoWindow) {
      if (TakeOver()) return LaunchOutcome::kRunning;
      if (!HasPassed(deadline_)) continue;
    } else if (hand_off != LaunchOutcome::kNoTurn) {
      return hand_off;
    }
    ShowTitledWindowOfThisProgram();
    return hand_off;
  }
}

// The mutex belongs to a copy that this user may not open: another account's
// in the session, whose window would be given this user's link (server,
// credentials), or one at a higher integrity level, whose window Windows lets
// the probe reach but not the dispatch's WM_COPYDATA. Neither is handed over
// to, shown or raised; the launch waits for it to end.
LaunchOutcome SingleInstance::TakeOverFromDeniedCopy() {
  for (;;) {
    if (TakeOver()) return LaunchOutcome::kRunning;
    if (HasPassed(deadline_)) return LaunchOutcome::kNotHandedOver;
  }
}

// The running copy releases the mutex once its engine is gone; an abandoned
// one means it died. A launch that may not wait on the mutex sees only its
// end: the mutex is gone, and creating it makes this launch its owner.
bool SingleInstance::TakeOver() {
  const DWORD bound = WaitBound(deadline_, kRunningCopyPollMs);
  if (bound == 0) return false;
  if (mutex_ == nullptr) {
    Sleep(bound);
    mutex_ = CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    const DWORD error = GetLastError();
    owned_ = mutex_ != nullptr && error != ERROR_ALREADY_EXISTS;
    return owned_;
  }
  const DWORD wait = WaitForSingleObject(mutex_, bound);
  owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  return owned_;
}

// static
LaunchOutcome SingleInstance::HandOff(const std::wstring& title, ULONGLONG deadline) {
  HandOffTurn turn(deadline);
  if (turn.timed_out()) return LaunchOutcome::kNoTurn;

  HWND running_window = FindWindowW(kWindowClassName, title.c_str());
  if (running_window == nullptr) return LaunchOutcome::kNoWindow;

  switch (ProbeWindow(running_window, deadline)) {
    case Answer::kAnswered:
      break;
    case Answer::kGone:
      return LaunchOutcome::kNoWindow;
    case Answer::kNotAnswering:
      return LaunchOutcome::kNotHandedOver;
  }
  const LaunchOutcome dispatch = Dispatch(running_window, title, deadline, turn);
  if (dispatch == LaunchOutcome::kHandedOver) Raise(running_window);
  return dispatch;
}

// static
void SingleInstance::WithdrawFromHandOff(HWND window) {
  // Straight to the default handling: nothing else needs to see this title.
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
}
