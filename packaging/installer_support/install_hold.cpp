#include "install_hold.h"

#include <algorithm>

namespace installer_support {

bool InstallHold::TakeInstance() {
  if (instance_.valid()) return true;
  // Owned, as the running copy owns it: a launch that finds it waits for
  // it instead of taking it.
  ScopedHandle mutex(CreateMutexW(nullptr, TRUE, kInstanceMutexName));
  const DWORD error = GetLastError();
  if (!mutex.valid() || error == ERROR_ALREADY_EXISTS) return false;
  instance_ = std::move(mutex);
  return true;
}

InstallHold::Attempt InstallHold::Take(const std::vector<std::wstring>& programs,
                                       RunningCopies* ours) {
  ReleasePrograms();
  const bool instance = TakeInstance();
  if (!instance && ours->Find() > 0) return {Outcome::kCopiesRunning, L"", 0};
  for (const std::wstring& program : programs) {
    const DWORD error = HoldProgram(program);
    if (error != 0) {
      ReleasePrograms();
      return {Outcome::kProgramInUse, program, error};
    }
  }
  // A copy that started between the look and the hold.
  if (!instance && ours->Find() > 0) {
    ReleasePrograms();
    return {Outcome::kCopiesRunning, L"", 0};
  }
  return {Outcome::kHeld, L"", 0};
}

DWORD InstallHold::HoldProgram(const std::wstring& path) {
  // Opened again, it would clash with the handle that holds it.
  if (Holds(path)) return 0;
  // Reading its data makes the handle count in the sharing checks; sharing
  // writing and deletion, but not reading, keeps every loader out while the
  // run may still replace or delete the file.
  ScopedHandle file(CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  const DWORD error = GetLastError();
  if (!file.valid()) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  programs_.push_back({path, std::move(file)});
  return 0;
}

bool InstallHold::HeldProgram::Is(const std::wstring& other) const {
  return CompareStringOrdinal(path.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool InstallHold::Holds(const std::wstring& path) const {
  return std::any_of(programs_.begin(), programs_.end(),
                     [&path](const HeldProgram& held) { return held.Is(path); });
}

void InstallHold::ReleaseProgram(const std::wstring& path) {
  programs_.erase(std::remove_if(programs_.begin(), programs_.end(),
                                 [&path](const HeldProgram& held) { return held.Is(path); }),
                  programs_.end());
}

void InstallHold::ReleaseAll() {
  programs_.clear();
  // Released by the thread that took it; from another, the mutex is
  // abandoned once that thread has ended, which a launch takes as released.
  if (instance_.valid()) ReleaseMutex(instance_.get());
  instance_.Reset();
}

}  // namespace installer_support
