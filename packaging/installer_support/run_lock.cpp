#include "run_lock.h"

#include <sddl.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "file_checks.h"
#include "file_identity.h"
#include "running_copies.h"

namespace installer_support {

RunLock::Attempt RunLock::Take(DWORD wait_ms) {
  if (held()) return {};
  // Waiting (SYNCHRONIZE) and letting go (MUTEX_MODIFY_STATE) for any
  // signed-in user, full control for SYSTEM and administrators: whichever
  // run creates it, the others can take it in turn.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;0x00100001;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &descriptor,
          nullptr)) {
    return {Outcome::kUnavailable, GetLastError()};
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  ScopedHandle mutex(CreateMutexW(&attributes, FALSE, kName));
  DWORD create_error = GetLastError();
  LocalFree(descriptor);
  // Made by another account's run (an administrator's, SYSTEM's), it grants
  // this user only waiting and letting go, which CreateMutexW does not ask
  // for alone.
  if (!mutex.valid() && create_error == ERROR_ACCESS_DENIED) {
    mutex = ScopedHandle(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kName));
    create_error = GetLastError();
  }
  if (!mutex.valid()) return {Outcome::kUnavailable, create_error};
  const DWORD waited = WaitForSingleObject(mutex.get(), wait_ms);
  if (waited == WAIT_TIMEOUT) return {Outcome::kHeldElsewhere, 0};
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    return {Outcome::kUnavailable, GetLastError()};
  }
  mutex_ = std::move(mutex);
  return {};
}

void RunLock::Release() {
  if (!held()) return;
  ReleaseMutex(mutex_.get());
  mutex_.Reset();
}

std::vector<DWORD> UninstallsWaitingForLock(const std::vector<std::wstring>& programs,
                                            DWORD wait_ms) {
  std::vector<FileIdentity> images;
  for (const std::wstring& program : programs) {
    const std::optional<FileIdentity> identity = IdentityOfPath(program);
    if (identity) images.push_back(*identity);
  }
  if (images.empty()) return {};
  RunningCopies uninstalls(std::move(images));
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (uninstalls.Find() > 0) {
      uninstalls.WaitForEnd(left);
      // Found again: one started meanwhile waits too.
      if (uninstalls.Find() > 0) return uninstalls.ProcessIds();
    }
    const bool in_use = std::any_of(programs.begin(), programs.end(), [](const std::wstring& path) {
      return FileInUseError(path) != 0;
    });
    if (!in_use || GetTickCount64() >= deadline) return {};
    Sleep(kUninstallPollMs);
  }
}

}  // namespace installer_support
