// Waits until the running copy's window carries the title a later launch
// looks for, so that a test hands over only once there is a window to take it;
// or, given a class, until another program's window is up.
//   wait_for_window.exe <title> [class]
// Exit code 0 once a visible window of the class (the host's by default) has
// that title, 1 when none has after the wait.
#include <windows.h>

#include <cstdio>

namespace {

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr DWORD kWaitMilliseconds = 60 * 1000;
constexpr DWORD kPollMilliseconds = 50;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: wait_for_window.exe <title> [class]\n");
    return 1;
  }
  const wchar_t* window_class = argc == 3 ? argv[2] : kHostWindowClass;
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
    HWND window = FindWindowW(window_class, argv[1]);
    if (window != nullptr && IsWindowVisible(window)) return 0;
    Sleep(kPollMilliseconds);
  }
  std::fprintf(stderr, "no visible window titled %ls\n", argv[1]);
  return 1;
}
