// Keeps the tests' Wine session warm: Wine's desktop process (explorer.exe)
// ends about a minute after the last window of the session is gone, and the
// next process that opens a window then waits ten seconds for the desktop
// before going on. One hidden window, held for the whole session, keeps the
// desktop up, so every launch of the host starts as fast as the first.
//   wine_session_keeper.exe <ready file>
// Creates the ready file once its window, and with it the desktop, exists,
// so that the tests start in a session that has settled. (Seen once in CI:
// the first programs started while the desktop came up were refused by Wine
// or never ended.)
#include <windows.h>

#include <wchar.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, PWSTR command_line,
                    int show_command) {
  (void)previous_instance;
  (void)show_command;
  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"WineSessionKeeper";
  RegisterClassW(&window_class);
  CreateWindowExW(0, L"WineSessionKeeper", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
  // The path may come quoted.
  wchar_t* path = command_line;
  if (path[0] == L'"') {
    ++path;
    wchar_t* closing = wcschr(path, L'"');
    if (closing != NULL) *closing = L'\0';
  }
  HANDLE ready =
      CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
