/*
 * Lists windows, then processes, on stderr: EnumWindows passes each top-level window to a callback
 * that prints the titled ones, then a Toolhelp snapshot is walked entry by entry.
 */
#include "describe_session.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

namespace {

BOOL CALLBACK PrintTitledWindow(HWND window, LPARAM) {
  wchar_t title[256] = {};
  // An untitled window yields 0; returning TRUE skips it, while FALSE would end the whole
  // enumeration.
  if (GetWindowTextW(window, title, 256) == 0) return TRUE;
  wchar_t class_name[128] = {};
  GetClassNameW(window, class_name, 128);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  std::fprintf(stderr, "  window \"%ls\" (%ls%ls) of process %lu\n", title, class_name,
               IsWindowVisible(window) ? L"" : L", hidden", owner);
  return TRUE;
}

}  // namespace

void DescribeSession() {
  std::fprintf(stderr, "the session:\n");
  EnumWindows(PrintTitledWindow, 0);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand, and no process would be printed.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::fprintf(stderr, "  process %lu (parent %lu) %ls\n", entry.th32ProcessID,
                 entry.th32ParentProcessID, entry.szExeFile);
  }
  CloseHandle(snapshot);
}
