// Keeps the tests' Wine session warm: Wine's desktop process (explorer.exe)
// ends about a minute after the last window of the session is gone, and the
// next process that opens a window then waits ten seconds for the desktop
// before going on. One hidden window, held for the whole session, keeps the
// desktop up, so every launch of the host starts as fast as the first.
// Wine also closes the desktop when a process leaves it while the threads
// still attached to it are as many as the desktop process runs; a call into
// the desktop shell's automation (as an installer makes to start a program
// as the user) gives that process threads of its own, and with the one
// thread of the window alone the desktop closed when the caller ended: the
// programs still running stayed on a desktop without a shell. Idle threads
// keep the attached ones far more than the desktop process ever runs.
//   wine_session_keeper.exe <ready file>
// Creates the ready file once its window, and with it the desktop, exists,
// so that the tests start in a session that has settled. (Seen once in CI:
// the first programs started while the desktop came up were refused by Wine
// or never ended.)
#include <windows.h>

#include <wchar.h>

// Far more than the threads Wine's desktop process runs, even while it
// serves several callers at once (about 20 seen).
#define KEEPER_THREADS 64
#define KEEPER_THREAD_STACK (64 * 1024)

static DWORD WINAPI Idle(void* unused) {
  (void)unused;
  Sleep(INFINITE);
  return 0;
}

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
  for (int thread = 0; thread < KEEPER_THREADS; ++thread) {
    HANDLE idle = CreateThread(NULL, KEEPER_THREAD_STACK, Idle, NULL,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (idle != NULL) CloseHandle(idle);
  }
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
