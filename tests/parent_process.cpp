// Tells which process started a running program, so that a packaging test
// can see who started Tunora after an install.
//   parent_process.exe <image path>
// Prints the id of the process that created the one running process whose
// image is that path (compared without regard to case), and ends with 0;
// 1 when there is no such process, 3 when there are several.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parent_process.exe <image path>\n");
    return 1;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  int found = 0;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &size) && _wcsicmp(image, argv[1]) == 0) {
      ++found;
      parent = entry.th32ParentProcessID;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  if (found != 1) {
    std::fprintf(stderr, "%d processes run %ls\n", found, argv[1]);
    return found == 0 ? 1 : 3;
  }
  std::printf("%lu\n", parent);
  return 0;
}
