// Holds a named mutex that nobody may open, as a copy of Tunora started by
// another account or at a higher integrity level looks to the installers:
// OpenMutexW fails with access denied.
//   hold_locked_mutex.exe <name> <ready file>
// Creates the mutex with a DACL that grants nothing, creates the ready file,
// and holds the mutex until the process is ended (at most 5 minutes).
// Exit code 0 after the hold; 1 when the mutex or the file could not be made.
#include <windows.h>

#include <cstdio>

namespace {

// Longer than any packaging test needs the mutex.
constexpr DWORD kHoldMilliseconds = 5 * 60 * 1000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_locked_mutex.exe <name> <ready file>\n");
    return 1;
  }
  // A DACL without entries grants no access to anyone.
  SECURITY_DESCRIPTOR descriptor;
  ACL empty_acl;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  InitializeAcl(&empty_acl, sizeof(empty_acl), ACL_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, &empty_acl, FALSE);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, TRUE, argv[1]);
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "cannot create the mutex %ls: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  HANDLE ready =
      CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot create %ls: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  CloseHandle(ready);
  Sleep(kHoldMilliseconds);
  CloseHandle(mutex);
  return 0;
}
