// Keeps the tests' Wine session warm: Wine's desktop process (explorer.exe)
// ends about a minute after the last window of the session is gone, and the
// next process that opens a window then waits ten seconds for the desktop
// before going on. One hidden window, held for the whole session, keeps the
// desktop up, so every launch of the host starts as fast as the first.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, PWSTR command_line,
                    int show_command) {
  (void)previous_instance;
  (void)command_line;
  (void)show_command;
  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"WineSessionKeeper";
  RegisterClassW(&window_class);
  CreateWindowExW(0, L"WineSessionKeeper", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
