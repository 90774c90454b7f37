// Opens a link the way Explorer and browsers do, through ShellExecuteExW, so
// that the packaging tests see the installed link scheme start Tunora.
//   open_link.exe <link>
// Waits for the started handler and ends with its exit code; 255 when the
// shell could not start it, 254 when the handler still ran after the wait.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

namespace {

constexpr int kNotStarted = 255;
constexpr int kStillRunning = 254;
// Longer than any test keeps a first copy running.
constexpr DWORD kHandlerWaitMilliseconds = 5 * 60 * 1000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open_link.exe <link>\n");
    return kNotStarted;
  }
  // As the shell documents for ShellExecuteExW callers.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = argv[1];
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    std::fprintf(stderr, "ShellExecuteExW failed, error %lu\n", GetLastError());
    return kNotStarted;
  }
  if (info.hProcess == nullptr) {
    std::fprintf(stderr, "ShellExecuteExW gave no process\n");
    return kNotStarted;
  }
  DWORD exit_code = kStillRunning;
  if (WaitForSingleObject(info.hProcess, kHandlerWaitMilliseconds) == WAIT_OBJECT_0) {
    GetExitCodeProcess(info.hProcess, &exit_code);
  }
  CloseHandle(info.hProcess);
  return static_cast<int>(exit_code);
}
