#ifndef PACKAGING_INSTALLER_SUPPORT_INSTALL_HOLD_H_
#define PACKAGING_INSTALLER_SUPPORT_INSTALL_HOLD_H_

#include <windows.h>

#include <string>
#include <vector>

#include "scoped_handle.h"

namespace installer_support {

// Keeps Tunora from starting from the files a run replaces or removes, from
// the moment its running copies are closed and the files checked until
// the last file is written or removed. It holds the host's instance mutex,
// so that no launch becomes the running copy (one waits, and ends with 2 or
// takes over once the hold is gone), and each held program file open
// without read sharing, so that no process can start from it or load it,
// while it may still be written, renamed or deleted.
class InstallHold {
 public:
  // The host's instance mutex, in this session's namespace.
  static constexpr wchar_t kInstanceMutexName[] = L"TunoraMutex";

  InstallHold() = default;
  // Whatever is still held is let go with the handles.
  ~InstallHold() = default;
  InstallHold(const InstallHold&) = delete;
  InstallHold& operator=(const InstallHold&) = delete;

  // Takes the instance mutex; false when it exists already (a copy of
  // Tunora, or a launch of one, came up since the copies were closed) or may
  // not be taken, with nothing held.
  bool TakeInstance();

  // Holds the program at path so that no process starts from it; a program
  // that is not there is fine. Returns 0, or the error opening it gave.
  DWORD HoldProgram(const std::wstring& path);

  // Lets go of the program at path (the run is about to write it), or of
  // everything, the instance mutex last.
  void ReleaseProgram(const std::wstring& path);
  void ReleaseAll();

  bool holds_instance() const { return instance_.valid(); }

 private:
  struct HeldProgram {
    std::wstring path;
    ScopedHandle file;
  };

  ScopedHandle instance_;
  std::vector<HeldProgram> programs_;
};

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_INSTALL_HOLD_H_
