#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "engine_project.h"
#include "flutter_window.h"
#include "window_class_registry.h"

namespace {

// Marks the first running copy in the user's session.
constexpr wchar_t kSingleInstanceMutexName[] = L"TunoraMutex";
// The title the application gives its window once running; a later launch
// looks for it.
constexpr wchar_t kRunningWindowTitle[] = L"Tunora";
constexpr wchar_t kInitialWindowTitle[] = L"VPN DEMO";
constexpr wchar_t kProjectRoot[] = L"data";
constexpr WindowOrigin kWindowOrigin = {10, 10};
constexpr WindowSize kWindowSize = {1280, 720};

// How long a later launch may take, from its start, for everything it waits
// on: the running copy's title (the application titles its window after its
// first frame), its turn at the hand-off, the window's answer and the
// dispatch, or the running copy's end.
constexpr ULONGLONG kLaterLaunchDeadlineMs = 10000;
// How often it looks for the titled window meanwhile.
constexpr DWORD kRunningCopyPollMs = 50;

// Exit codes beyond 0 (ran, or handed over) and 1 (the window did not open).
// Nothing was handed over: no running copy answered in time.
constexpr int kExitNotHandedOver = 2;
// The running copy's protocol handler did not return in time: it may or may
// not have taken the launch.
constexpr int kExitDeliveryUnknown = 3;
// The command line carries arguments after a link, which a link that was
// not quoted whole could have smuggled in; nothing was started.
constexpr int kExitArgumentsAfterLink = 4;

// What a later launch comes to.
enum class LaterLaunch {
  kHandedOver,
  // The running copy ended while this launch waited: it holds the mutex now.
  kBecameFirstCopy,
  // No window to hand over to appeared in time.
  kNothingFound,
  // A window was there but did not answer, or other hand-offs kept this one
  // from its turn.
  kNotHandedOver,
  kDeliveryUnknown,
};

// Waits for the running copy's mutex for up to timeout_ms; true when this
// launch owns it then. The running copy releases it once its engine is gone;
// an abandoned one means it died. Without a handle (the mutex belongs to a
// copy this user may not open) there is only the window to look for.
bool TakeInstanceMutex(HANDLE instance_mutex, DWORD timeout_ms) {
  if (instance_mutex == nullptr) {
    Sleep(timeout_ms);
    return false;
  }
  const DWORD wait = WaitForSingleObject(instance_mutex, timeout_ms);
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Waits, bounded, for the running copy to be ready to take the launch or to
// end. A launch that comes while the running copy starts or closes is thus
// neither dropped nor run beside it.
LaterLaunch WaitForRunningCopy(HANDLE instance_mutex, ULONGLONG deadline) {
  for (;;) {
    switch (Win32Window::ForwardToRunningInstance(kRunningWindowTitle, deadline)) {
      case HandOff::kHandedOver:
        return LaterLaunch::kHandedOver;
      case HandOff::kNoTurn:
      case HandOff::kNotAnswering:
        return LaterLaunch::kNotHandedOver;
      case HandOff::kDeliveryUnknown:
        return LaterLaunch::kDeliveryUnknown;
      case HandOff::kNoWindow:
        break;
    }
    if (TakeInstanceMutex(instance_mutex, kRunningCopyPollMs)) return LaterLaunch::kBecameFirstCopy;
    if (GetTickCount64() >= deadline) return LaterLaunch::kNothingFound;
  }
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

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  const ULONGLONG deadline = GetTickCount64() + kLaterLaunchDeadlineMs;
  std::vector<std::string> arguments = CollectCommandLineArguments();
  if (HasArgumentsAfterLink(arguments)) return kExitArgumentsAfterLink;

  // Kept open until the process ends, so that the mutex marks it as running.
  HANDLE instance_mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
  const DWORD mutex_error = GetLastError();
  // A copy of another user or integrity level keeps this user out of its
  // mutex: it is running all the same.
  if (instance_mutex == nullptr && mutex_error == ERROR_ACCESS_DENIED) {
    instance_mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kSingleInstanceMutexName);
  }
  if (mutex_error == ERROR_ALREADY_EXISTS || mutex_error == ERROR_ACCESS_DENIED) {
    switch (WaitForRunningCopy(instance_mutex, deadline)) {
      case LaterLaunch::kHandedOver:
        return EXIT_SUCCESS;
      case LaterLaunch::kNothingFound:
        ShowTitledWindowOfThisProgram();
        return kExitNotHandedOver;
      case LaterLaunch::kNotHandedOver:
        return kExitNotHandedOver;
      case LaterLaunch::kDeliveryUnknown:
        return kExitDeliveryUnknown;
      case LaterLaunch::kBecameFirstCopy:
        break;
    }
  }

  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();

  // The engine and the plugins expect a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::EngineProject project(kProjectRoot);
  project.set_dart_entrypoint_arguments(std::move(arguments));

  FlutterWindow window(project);
  if (!window.Open(kInitialWindowTitle, kWindowOrigin, kWindowSize)) return EXIT_FAILURE;
  window.SetQuitOnWindowClose(true);
  // The process may not see the end of its message loop: the mutex goes with
  // the engine, so that the next launch after an update starts a first copy.
  bool instance_mutex_released = false;
  const auto release_instance_mutex = [&] {
    if (!instance_mutex_released) ReleaseMutex(instance_mutex);
    instance_mutex_released = true;
  };
  window.SetOnSessionEnd(release_instance_mutex);
  // Brought back by Restart Manager after an update, and by Windows after
  // sign-in when the user asks for that; not after a crash or a hang, and
  // with no arguments: a link is never replayed.
  RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG);

  RunMessageLoop();

  CoUninitialize();
  release_instance_mutex();
  return EXIT_SUCCESS;
}
