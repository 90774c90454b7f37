// Saves the machine's and the user's registry, so that a packaging test can
// compare the registry before and after an install or uninstall.
//   registry_snapshot.exe <machine file> <user file>
// Each file must not exist yet. RegSaveKeyW has the registry's keeper write
// the whole branch at once, where an export (regedit /E, reg export) asks
// for every key and value in turn: seconds become a fraction of one. Under
// Wine the files are in its text format, which the test reads.
#include <windows.h>

#include <cstdio>

namespace {

// Saving a branch needs the backup privilege, which an administrator holds
// but has not enabled.
bool EnableBackupPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const bool enabled =
      LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return enabled;
}

bool Save(HKEY branch, const wchar_t* file) {
  const LSTATUS status = RegSaveKeyW(branch, file, nullptr);
  if (status != ERROR_SUCCESS)
    std::fprintf(stderr, "cannot save to %ls: error %ld\n", file, status);
  return status == ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_snapshot.exe <machine file> <user file>\n");
    return 2;
  }
  if (!EnableBackupPrivilege()) {
    std::fprintf(stderr, "cannot enable the backup privilege\n");
    return 1;
  }
  return Save(HKEY_LOCAL_MACHINE, argv[1]) && Save(HKEY_CURRENT_USER, argv[2]) ? 0 : 1;
}
