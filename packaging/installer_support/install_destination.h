#ifndef PACKAGING_INSTALLER_SUPPORT_INSTALL_DESTINATION_H_
#define PACKAGING_INSTALLER_SUPPORT_INSTALL_DESTINATION_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Removes each folder in turn that is empty; others stay.
void RemoveEmptyFolders(const std::vector<std::wstring>& folders);

// What the files to be written ask of the volume.
struct SpaceNeeded {
  uint64_t bytes;
  uint64_t files;
};

// A step on files that failed: the system's error (0: none failed) and the
// file or folder it met it on.
struct PathError {
  DWORD error = 0;
  std::wstring path;
};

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

// Moves the tree under staging into folder, tunora.exe last: a name that
// folder already has is moved aside into aside first (a folder that both
// have is merged, name by name); with move_all_aside, so is every other
// name of folder (those of the install being replaced), staging and aside
// excepted. Every move is a rename on one volume. On the first move that
// fails, every move made is undone, newest first, and its error returned
// with the path moved; else no failure, staging removed.
PathError ReplaceWithStaged(const std::wstring& staging, const std::wstring& folder,
                            const std::wstring& aside, bool move_all_aside);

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

// Moves the files in aside back into folder, as which says, and removes
// aside. No failure, or the first error met and its path (the rest is done
// all the same).
PathError MergeBack(const std::wstring& aside, const std::wstring& folder, AsideFiles which);

// Whether folder is an absolute folder that exists and holds one of names.
bool HoldsInstall(const std::wstring& folder, const std::vector<std::wstring>& names);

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
