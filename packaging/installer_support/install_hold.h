#ifndef PACKAGING_INSTALLER_SUPPORT_INSTALL_HOLD_H_
#define PACKAGING_INSTALLER_SUPPORT_INSTALL_HOLD_H_

#include <windows.h>

#include <string>
#include <vector>

#include "running_copies.h"
#include "scoped_handle.h"

namespace installer_support {

// Keeps Tunora from starting from the files a run replaces or removes, from
// the moment its running copies are closed and the files checked until
// the last file is written or removed. It holds each program file open
// without read sharing, so that no process can start from it or load it,
// while it may still be written, renamed or deleted; and the host's
// instance mutex where it can, so that no launch of another copy becomes
// the running copy meanwhile (one waits, and ends with 2 or takes over once
// the hold is gone). The mutex is the session's, whichever install's copy
// holds it: a copy of another install (the other mode's) may hold it all
// along, and is another program, which the hold neither waits for nor needs.
class InstallHold {
 public:
  // The host's instance mutex, in this session's namespace.
  static constexpr wchar_t kInstanceMutexName[] = L"TunoraMutex";

  enum class Outcome {
    kHeld,
    // A copy of one of the programs runs: close it and try again.
    kCopiesRunning,
    // A program could not be held: in use otherwise (error says how).
    kProgramInUse,
  };
  struct Attempt {
    Outcome outcome = Outcome::kHeld;
    std::wstring program;
    DWORD error = 0;
  };

  InstallHold() = default;
  // Whatever is still held is let go with the handles.
  ~InstallHold() = default;
  InstallHold(const InstallHold&) = delete;
  InstallHold& operator=(const InstallHold&) = delete;

  // Takes the instance mutex; false when it exists already (a copy of
  // Tunora, or a launch of one, came up since the copies were closed) or may
  // not be taken, with nothing held.
  bool TakeInstance();

  // Holds the programs, and the instance mutex where no copy holds it. When
  // a copy holds the mutex, the run's own copies (ours, made of the same
  // programs' identities) are looked for before and after the programs are
  // held: once they are held, none can start, so none found then means the
  // mutex is another program's. Nothing of the programs is held unless the
  // outcome is kHeld.
  Attempt Take(const std::vector<std::wstring>& programs, RunningCopies* ours);

  // Holds the program at path so that no process starts from it; a program
  // that is not there, or held already, is fine. Returns 0, or the error
  // opening it gave.
  DWORD HoldProgram(const std::wstring& path);

  // Lets go of the program at path (the run is about to write it), or of
  // everything, the instance mutex last.
  void ReleaseProgram(const std::wstring& path);
  void ReleaseAll();

  bool holds_instance() const { return instance_.valid(); }

 private:
  void ReleasePrograms() { programs_.clear(); }

  struct HeldProgram {
    // Whether other names this program's path, in any case.
    bool Is(const std::wstring& other) const;

    std::wstring path;
    ScopedHandle file;
  };

  bool Holds(const std::wstring& path) const;

  ScopedHandle instance_;
  std::vector<HeldProgram> programs_;
};

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_INSTALL_HOLD_H_
