#ifndef PACKAGING_INSTALLER_SUPPORT_RUNNING_COPIES_H_
#define PACKAGING_INSTALLER_SUPPORT_RUNNING_COPIES_H_

#include <windows.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "file_identity.h"
#include "scoped_handle.h"

namespace installer_support {

// The processes of this session whose image is one of the files a run
// replaces or removes, and their closing the way Windows' Restart Manager
// closes applications: the session-end messages to their top-level
// windows, a bounded wait, and, where the run says so, termination.
// A process is one of them when its image is the same file, however the
// path it was started by is spelled. A copy this user may not open, or one
// in another session, is not among them: the files it holds are in use.
class RunningCopies {
 public:
  // How long each window may take to answer each session-end message
  // (Windows' own hung-application timeout).
  static constexpr DWORD kEndSessionMessageTimeoutMs = 5000;
  // How long the copies may take to end once asked, engine shut-down
  // included.
  static constexpr DWORD kCloseWaitMs = 10000;
  // How long terminated copies may take to be gone.
  static constexpr DWORD kTerminateWaitMs = 5000;

  // message_timeout_ms bounds each session-end message (tests shorten it).
  explicit RunningCopies(std::vector<FileIdentity> images,
                         DWORD message_timeout_ms = kEndSessionMessageTimeoutMs)
      : images_(std::move(images)), message_timeout_ms_(message_timeout_ms) {}

  // Opens the processes of this session that run one of the images, in
  // place of those found before; returns how many.
  size_t Find();
  size_t count() const { return processes_.size(); }
  std::vector<DWORD> ProcessIds() const;

  // Sends each top-level window of the copies WM_QUERYENDSESSION, then
  // WM_ENDSESSION (TRUE, or FALSE to a window that refused), both with
  // ENDSESSION_CLOSEAPP; each bounded, a hung window skipped.
  void AskToEnd() const;

  // Waits until every copy has ended, at most timeout_ms; returns how many
  // still run.
  size_t WaitForEnd(DWORD timeout_ms) const;

  // Ends the copies that still run, as Restart Manager's forced shut-down
  // does, and waits kTerminateWaitMs for them; returns how many still run.
  size_t Terminate() const;

 private:
  // Whether process runs one of the images.
  bool RunsImage(HANDLE process) const;
  // The top-level windows of the copies, gathered before any is sent a
  // message, so that a window that goes meanwhile does not end the walk.
  std::vector<HWND> Windows() const;

  std::vector<FileIdentity> images_;
  DWORD message_timeout_ms_;
  std::vector<ScopedHandle> processes_;
};

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_RUNNING_COPIES_H_
