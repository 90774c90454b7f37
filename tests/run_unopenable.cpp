// Runs a program that no other process may open, as a copy of Tunora started
// by another account or at a higher integrity level looks to the installers:
// OpenProcess fails with access denied, so its image path cannot be read.
//   run_unopenable.exe <stop file> <command line>
// Starts the command line with a process DACL that grants nothing, and ends
// it once the stop file exists (at most 5 minutes later). Exit code 0 when
// it ended the program so; 3 when the program had ended before (whoever
// ended it); 1 when the program could not be started.
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD kMaxMilliseconds = 5 * 60 * 1000;
constexpr DWORD kPollMilliseconds = 100;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: run_unopenable.exe <stop file> <command line>\n");
    return 1;
  }
  // A DACL without entries grants no access to anyone; this process keeps
  // the full handle that creation gives it.
  SECURITY_DESCRIPTOR descriptor;
  ACL empty_acl;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  InitializeAcl(&empty_acl, sizeof(empty_acl), ACL_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, &empty_acl, FALSE);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, argv[2], &attributes, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "cannot start %ls: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  bool ended_before = false;
  for (DWORD waited = 0; waited < kMaxMilliseconds; waited += kPollMilliseconds) {
    if (GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES) break;
    if (WaitForSingleObject(process.hProcess, kPollMilliseconds) == WAIT_OBJECT_0) {
      ended_before = true;
      break;
    }
  }
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, kMaxMilliseconds);
  CloseHandle(process.hProcess);
  return ended_before ? 3 : 0;
}
