#include <windows.h>

#include <cstdlib>

#include "command_line.h"
#include "console.h"
#include "engine_project.h"
#include "flutter_window.h"

namespace {

// Marks the first running copy in the user's session.
constexpr wchar_t kSingleInstanceMutexName[] = L"TunoraMutex";
// The title the application gives its window once running; a later launch
// looks for it.
constexpr char kRunningWindowTitleA[] = "Tunora";
constexpr wchar_t kRunningWindowTitle[] = L"Tunora";
constexpr wchar_t kInitialWindowTitle[] = L"VPN DEMO";
constexpr wchar_t kProjectRoot[] = L"data";
constexpr WindowOrigin kWindowOrigin = {10, 10};
constexpr WindowSize kWindowSize = {1280, 720};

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
  // Read at once: the window lookup below may change the last error.
  const bool later_launch = GetLastError() == ERROR_ALREADY_EXISTS;
  HWND titled_window = FindWindowA(nullptr, kRunningWindowTitleA);

  if (later_launch) {
    if (!Win32Window::ForwardToRunningInstance(kRunningWindowTitle) && titled_window != nullptr) {
      ShowWindow(titled_window, SW_SHOWNORMAL);
    }
    return EXIT_SUCCESS;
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
