#ifndef PACKAGING_INSTALLER_SUPPORT_INSTALL_DESTINATION_H_
#define PACKAGING_INSTALLER_SUPPORT_INSTALL_DESTINATION_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "install_hold.h"

namespace installer_support {

// Whether path names a folder by itself, whatever the current folder and
// drive, below a root: a drive letter, ":\" and names, or a share
// "\\server\share" and names; no "." or ".." names, no device name (CON,
// NUL, COM1, ... with or without an extension), no device or "\\?\" prefix,
// no characters that a name cannot hold. A trailing backslash is allowed.
bool IsAbsoluteFolder(const std::wstring& path);

// The folders of folder (itself included) that do not exist yet, deepest
// first: those a run that writes into folder creates.
std::vector<std::wstring> MissingFolders(const std::wstring& folder);

// Removes each folder in turn that is empty; others stay, and so does a
// link put in a folder's place.
void RemoveEmptyFolders(const std::vector<std::wstring>& folders);

// What the files to be written ask of the volume.
struct SpaceNeeded {
  uint64_t bytes;
  uint64_t files;
};

// Whether a new file can be written in folder: none failed, or the error
// that creating one there and writing a byte into it met (a read-only disk,
// a folder the run may not write), with that file's path. The file goes
// again.
PathError FolderWriteError(const std::wstring& folder);

// What CheckDestination found: for ERROR_DISK_FULL, also the room the
// files need and the room the volume has free.
struct DestinationCheck {
  PathError failure;
  uint64_t bytes_needed = 0;
  uint64_t bytes_free = 0;
};

// Whether folder can take the files before any is written: its missing
// folders can be created, a file in it created, written and removed, and
// its volume has room for them (each file counted up to a whole cluster).
// No failure, or the error that refused it: ERROR_DISK_FULL when the room
// is short. Whatever it created is removed again.
DestinationCheck CheckDestination(const std::wstring& folder, const SpaceNeeded& needed);

// The test hook that ends a replacement's process right after its step of
// that number (counted from 1), as a kill at that moment would.
constexpr wchar_t kEndAtStepVariable[] = L"TUNORA_SETUP_TEST_END_AT_STEP";

// What ReplaceWithStaged did.
struct Replacement {
  // The step that failed (error 0: every new file is in place).
  PathError failure;
  // The steps that undoing the moves, after a failure, could not undo:
  // each the error and "<path> -> <path>" of what is left where.
  std::vector<PathError> not_undone;
  // The moves and other steps made.
  size_t steps = 0;
  // Every new file in place, the staging folder that could not be removed.
  PathError leftover;
};

// Moves the tree under staging into folder, tunora.exe last: a name that
// folder already has is moved aside into aside first (a folder that both
// have is merged, name by name); with move_all_aside, so is every other
// name of folder (those of the install being replaced), staging and aside
// excepted. The uninstallers are never missing: each one folder has is
// kept in aside by a second name (or a copy) and replaced by the new one in
// one step, before anything else moves, so that the install folder always
// has an uninstaller that runs. staging and aside are names in folder,
// which may itself be a link; nothing below it is followed, and kept (the
// run's log) neither moves nor goes. Every move is a rename on one volume.
// On the first step that fails, every step made is undone, newest first;
// what could not be undone is told. Else staging is removed. An uninstaller
// that hold holds (by folder's path and its name) is let go of just before
// it is replaced: a file held open cannot be replaced.
Replacement ReplaceWithStaged(const std::wstring& staging, const std::wstring& folder,
                              const std::wstring& aside, bool move_all_aside,
                              const std::optional<KeptFile>& kept, InstallHold* hold);

// What the files moved aside are, once they come back.
enum class AsideFiles {
  // Replaced by the staged ones, which are all in place: once the replaced
  // install's uninstaller has removed its own files from aside, what is
  // left goes back where folder has no such name (files of the user's),
  // and the rest (replaced files that are still there) is removed.
  kReplaced,
  // The install that works: a replacement was ended before its last move
  // (tunora.exe). They go back in place of what folder has by their names.
  kInstall,
};

// Moves the files in aside (a name in folder) back into folder, as which
// says, and removes aside; nothing there is aside: done (but folder gone
// with its volume is a failure). A link by that
// name is removed as a link (or refused), never followed. No failure, or
// the first error met and its path (the rest is done all the same).
PathError MergeBack(const std::wstring& aside, const std::wstring& folder, AsideFiles which,
                    const std::optional<KeptFile>& kept);

// Removes the entry name of folder (a leftover staging folder, or an
// installed file by its path in folder, "data\app.so") and all below it,
// no link followed; nothing by that name: done (but folder gone with its
// volume is a failure).
PathError RemoveFromFolder(const std::wstring& folder, const std::wstring& name,
                           const std::optional<KeptFile>& kept);

// Creates folder (with the folders above it it lacks) and the new entry
// name in it, a folder: refused where the name is taken already (by a link
// put there since the run removed what an earlier run left, say).
PathError CreateStagingFolder(const std::wstring& folder, const std::wstring& name);

// What the folder an install's entry records holds now.
enum class RecordedInstall {
  // One of the install's files.
  kHeld,
  // None: the folder, or its files, are simply gone (or it is not an
  // absolute folder).
  kNone,
  // It cannot be told: its volume cannot be reached (a drive removed, a
  // share that dropped) or the folder cannot be read.
  kUnreadable,
};

struct RecordedInstallCheck {
  RecordedInstall state = RecordedInstall::kNone;
  // For kUnreadable: the error and where.
  PathError failure;
};

RecordedInstallCheck CheckRecordedInstall(const std::wstring& folder,
                                          const std::vector<std::wstring>& names);

// Whether error is the system's "the disk is full" (ERROR_DISK_FULL, or
// ERROR_HANDLE_DISK_FULL).
bool IsDiskFullError(DWORD error);

// Whether the volume of folder is full now: the disk-full error that a new
// file there met as it took kFullProbeBytes (several clusters, so that no
// file system keeps it in its own records), else 0. For a write that
// failed: tells a full disk from another failure. The file goes again.
constexpr DWORD kFullProbeBytes = 64 * 1024;
DWORD VolumeFullError(const std::wstring& folder);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_INSTALL_DESTINATION_H_
