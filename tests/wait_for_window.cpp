// Waits until the running copy's window carries the title a later launch
// looks for, so that a test hands over only once there is a window to take it;
// or, given a class, until another program's window is up; given an image
// path too, only a window of a process running that image counts (another
// program may have a window of the same class and title).
//   wait_for_window.exe <title> [class [image path]]
// Exit code 0 once a visible window of the class (the host's by default) has
// that title, 1 when none has after the wait (the session's windows and
// processes are then printed).
#include <windows.h>

#include <cstdio>

#include "describe_session.h"

namespace {

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr DWORD kWaitMilliseconds = 60 * 1000;
constexpr DWORD kPollMilliseconds = 50;

// Whether window belongs to a process running image (compared without
// regard to case); any process when image is null.
bool RunsImage(HWND window, const wchar_t* image) {
  if (image == nullptr) return true;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
  if (process == nullptr) return false;
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const bool same =
      QueryFullProcessImageNameW(process, 0, path, &size) && _wcsicmp(path, image) == 0;
  CloseHandle(process);
  return same;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: wait_for_window.exe <title> [class [image path]]\n");
    return 1;
  }
  const wchar_t* window_class = argc >= 3 ? argv[2] : kHostWindowClass;
  const wchar_t* image = argc == 4 ? argv[3] : nullptr;
  for (DWORD waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
    for (HWND window = FindWindowExW(nullptr, nullptr, window_class, argv[1]); window != nullptr;
         window = FindWindowExW(nullptr, window, window_class, argv[1])) {
      if (IsWindowVisible(window) && RunsImage(window, image)) return 0;
    }
    Sleep(kPollMilliseconds);
  }
  std::fprintf(stderr, "no visible window titled %ls\n", argv[1]);
  DescribeSession();
  return 1;
}
