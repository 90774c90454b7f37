// Waits until the running copy's window carries the title a later launch
// looks for, so that a test hands over only once there is a window to take it.
//   wait_for_window.exe <title>
// Exit code 0 once a visible window of the host's class has that title, 1
// when none has after the wait.
#include <windows.h>

#include <cstdio>

namespace {

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr DWORD kWaitMilliseconds = 60 * 1000;
constexpr DWORD kPollMilliseconds = 50;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wait_for_window.exe <title>\n");
    return 1;
  }
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
    HWND window = FindWindowW(kHostWindowClass, argv[1]);
    if (window != nullptr && IsWindowVisible(window)) return 0;
    Sleep(kPollMilliseconds);
  }
  std::fprintf(stderr, "no visible window titled %ls\n", argv[1]);
  return 1;
}
