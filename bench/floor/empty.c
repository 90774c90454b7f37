// An empty program, built like the host and the floor: the launch cost that
// Wine and the loader add before any code of the application runs. Its exit
// code is the time from the creation of the process to its entry, in
// microseconds.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, wchar_t* command_line,
                    int show_command) {
  (void)instance;
  (void)previous_instance;
  (void)command_line;
  (void)show_command;
  FILETIME creation, exit, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER start = {.LowPart = creation.dwLowDateTime, .HighPart = creation.dwHighDateTime};
  ULARGE_INTEGER end = {.LowPart = now.dwLowDateTime, .HighPart = now.dwHighDateTime};
  return (int)((end.QuadPart - start.QuadPart) / 10);
}
