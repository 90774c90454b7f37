#ifndef PACKAGING_INSTALLER_SUPPORT_REMOVAL_AFTER_EXIT_H_
#define PACKAGING_INSTALLER_SUPPORT_REMOVAL_AFTER_EXIT_H_

#include <windows.h>

#include <string>
#include <vector>

#include "file_checks.h"
#include "file_identity.h"

namespace installer_support {

// A program cannot remove itself while it runs: an uninstaller leaves its
// own removal to a copy of itself in the temporary folder, which removes
// the uninstallers once they have ended, and goes itself with its process.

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

// Starts a copy of program in the temporary folder with arguments after
// its name; the copy is deleted once its process has ended (the process
// holds the only handle to it, opened to delete it on close). False when it
// could not be made or started, with nothing left behind.
bool StartTemporaryCopy(const std::wstring& program, const std::wstring& arguments);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_REMOVAL_AFTER_EXIT_H_
