// Another program that happens to register a window class of the host's
// name, and titles its window as the host does: installers must leave it
// alone.
//   class_impostor.exe <log file>
// Shows its window, appends the name of each session-end or close message
// it receives to the log (one line each; the file is created empty at start,
// so that the test knows the window is up once the file exists) and keeps
// running, whatever it receives, until it is ended (at most 5 minutes).
// Exit code 0 after the wait; 1 when the window or the log could not be made.
#include <windows.h>

#include <cstdio>

namespace {

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr UINT_PTR kLifetimeTimer = 1;
constexpr UINT kLifetimeMilliseconds = 5 * 60 * 1000;

const wchar_t* log_path = nullptr;

void Record(const char* line) {
  FILE* log = _wfopen(log_path, L"a");
  if (log == nullptr) return;
  std::fprintf(log, "%s\n", line);
  std::fclose(log);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      Record("WM_QUERYENDSESSION");
      return TRUE;
    case WM_ENDSESSION:
      Record("WM_ENDSESSION");
      return 0;
    case WM_CLOSE:
      Record("WM_CLOSE");
      return 0;
    case WM_TIMER:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: class_impostor.exe <log file>\n");
    return 1;
  }
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kHostWindowClass;
  if (RegisterClassW(&window_class) == 0) return 1;
  HWND window = CreateWindowW(kHostWindowClass, L"Tunora", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 1;
  log_path = argv[1];
  FILE* log = _wfopen(log_path, L"w");
  if (log == nullptr) return 1;
  std::fclose(log);
  SetTimer(window, kLifetimeTimer, kLifetimeMilliseconds, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
