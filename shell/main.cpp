#include <windows.h>

#include <cstdlib>
#include <string>

#include "command_line.h"
#include "console.h"
#include "engine_project.h"
#include "flutter_window.h"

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

// How long a later launch waits for the running copy's window to be titled
// (the application titles it after its first frame) or for the running copy
// to end, before it gives up.
constexpr ULONGLONG kRunningCopyWaitMs = 10000;
// How often it looks for the titled window meanwhile.
constexpr DWORD kRunningCopyPollMs = 50;
// Exit code of a later launch that found no running copy to hand over to.
constexpr int kExitNoRunningCopyAnswered = 2;

// What a later launch comes to.
enum class LaterLaunch {
  kHandedOver,
  // The running copy ended while this launch waited: it holds the mutex now.
  kBecameFirstCopy,
  kNotAnswered,
  kNothingFound,
};

// Waits, bounded, for the running copy to be ready to take the launch or to
// end. A launch that comes while the running copy starts or closes is thus
// neither dropped nor run beside it.
LaterLaunch WaitForRunningCopy(HANDLE instance_mutex) {
  const ULONGLONG deadline = GetTickCount64() + kRunningCopyWaitMs;
  for (;;) {
    switch (Win32Window::ForwardToRunningInstance(kRunningWindowTitle)) {
      case HandOff::kHandedOver:
        return LaterLaunch::kHandedOver;
      case HandOff::kNotAnswering:
        return LaterLaunch::kNotAnswered;
      case HandOff::kNoWindow:
        break;
    }
    // The running copy releases the mutex once its engine is gone; an
    // abandoned one means it died. Either way this launch now owns it.
    const DWORD wait = WaitForSingleObject(instance_mutex, kRunningCopyPollMs);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return LaterLaunch::kBecameFirstCopy;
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

// Shows a window titled "Tunora" of another copy of this program, of any
// class; other programs' windows of that title are left alone. False when
// there is none.
bool ShowTitledWindowOfThisProgram() {
  const std::wstring own_path = ExecutablePath(GetCurrentProcess());
  for (HWND window = FindWindowExW(nullptr, nullptr, nullptr, kRunningWindowTitle);
       window != nullptr; window = FindWindowExW(nullptr, window, nullptr, kRunningWindowTitle)) {
    if (IsSameExecutable(window, own_path)) {
      // Posted, not sent: that copy's thread may not be answering.
      ShowWindowAsync(window, SW_SHOWNORMAL);
      return true;
    }
  }
  return false;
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
  // Kept open until the process ends, so that the mutex marks it as running.
  HANDLE instance_mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    switch (WaitForRunningCopy(instance_mutex)) {
      case LaterLaunch::kHandedOver:
        return EXIT_SUCCESS;
      case LaterLaunch::kNotAnswered:
        return kExitNoRunningCopyAnswered;
      case LaterLaunch::kNothingFound:
        return ShowTitledWindowOfThisProgram() ? EXIT_SUCCESS : kExitNoRunningCopyAnswered;
      case LaterLaunch::kBecameFirstCopy:
        break;
    }
  }

  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();

  // The engine and the plugins expect a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::EngineProject project(kProjectRoot);
  project.set_dart_entrypoint_arguments(CollectCommandLineArguments());

  FlutterWindow window(project);
  if (!window.Open(kInitialWindowTitle, kWindowOrigin, kWindowSize)) return EXIT_FAILURE;
  window.SetQuitOnWindowClose(true);

  RunMessageLoop();

  CoUninitialize();
  ReleaseMutex(instance_mutex);
  return EXIT_SUCCESS;
}
