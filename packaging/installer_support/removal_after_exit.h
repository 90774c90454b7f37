#ifndef PACKAGING_INSTALLER_SUPPORT_REMOVAL_AFTER_EXIT_H_
#define PACKAGING_INSTALLER_SUPPORT_REMOVAL_AFTER_EXIT_H_

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_checks.h"
#include "file_identity.h"

namespace installer_support {

// A program cannot remove itself while it runs: an uninstaller leaves its
// own removal to a process started from a copy of this library in a
// temporary folder, which removes the uninstallers once they have ended, and
// goes itself with its process.

// A file to remove later, with the identity it had when the removal was
// decided: whatever bears its name by then is removed only if it is that
// file.
struct RecordedFile {
  std::wstring path;
  FileIdentity identity;
};

// How long the removal waits for the uninstaller to end, and then for the
// recorded files to be free (the program that started the uninstaller ends
// just after it).
constexpr DWORD kUninstallerEndWaitMs = 10000;
constexpr DWORD kRemovalWaitMs = 10000;
constexpr DWORD kRemovalRetryMs = 100;

// Waits for process_id to end, then removes each file that is still the
// recorded one, trying again while one is in use. One result per file.
std::vector<RemovalResult> RemoveOnceEnded(DWORD process_id,
                                           const std::vector<RecordedFile>& files);

// What is removed once a process has ended: the recorded files, then the
// folders, each only once empty, in order.
struct RemovalPlan {
  DWORD process_id = 0;
  std::vector<RecordedFile> files;
  std::vector<std::wstring> folders;

  // The plan as arguments of a command line, and back.
  std::wstring ToArguments() const;
  static std::optional<RemovalPlan> FromArguments(const std::wstring& arguments);
};

// Carries the plan out: RemoveOnceEnded, then the folders.
void CarryOut(const RemovalPlan& plan);

// How many copies StartWithTemporaryCopy makes before it gives up: each one
// found changed before it was closed to writers is thrown away.
constexpr int kTemporaryCopyAttempts = 5;

// Copies file into a temporary folder and runs the command line that
// command_line makes of the copy's path; the copy is deleted once that
// process has ended (it holds the only handle to the copy, opened to
// delete it on close and shared with no writer). A process with
// administrator rights makes the copy in the system's temporary folder,
// readable and writable by administrators and SYSTEM alone; either way the
// copy is checked to be the file written, holding file's bytes, through the
// handle that keeps writers out, before anything is started from it. False
// when no copy could be made so or the process started, with nothing left
// behind.
bool StartWithTemporaryCopy(const std::wstring& file,
                            const std::function<std::wstring(const std::wstring&)>& command_line);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_REMOVAL_AFTER_EXIT_H_
