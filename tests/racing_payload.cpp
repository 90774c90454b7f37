// What racing_writer.exe puts in place of a program: a library that, once
// loaded by any process, creates the file that RACING_PAYLOAD_MARKER names.
// It has the entry the installers' remover is started with, so that
// rundll32 finds it and shows nothing.
#include <windows.h>

extern "C" __declspec(dllexport) void CALLBACK RemoveAfterExitW(HWND, HINSTANCE, LPWSTR, int) {}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"RACING_PAYLOAD_MARKER", marker, MAX_PATH) > 0) {
    CloseHandle(CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  return TRUE;
}
