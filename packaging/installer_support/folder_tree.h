#ifndef PACKAGING_INSTALLER_SUPPORT_FOLDER_TREE_H_
#define PACKAGING_INSTALLER_SUPPORT_FOLDER_TREE_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "scoped_handle.h"

namespace installer_support {

// The install folder's contents, looked at and changed without following a
// link: an elevated run that followed one a user planted (a junction needs
// no rights) would move or delete files elsewhere with its rights. Each
// folder is listed through a handle, each entry is judged by what the
// listing says of it, and each step on an entry goes through a handle of
// the entry's own, opened without following a link and checked to be the
// entry listed (its file id, whether it is a link and a folder). A link is
// moved or removed as a link through such a handle; where the system gives
// no handle of a link's own (Wine follows every link it opens), the step is
// refused with kLinkNotFollowed, never taken on what the link leads to.

// A step on files that failed: the system's error (0: none failed) and the
// file or folder it met it on.
struct PathError {
  DWORD error = 0;
  std::wstring path;
};

// The error of a step refused on a link, or on an entry that is no longer
// the one listed.
constexpr DWORD kLinkNotFollowed = ERROR_CANT_RESOLVE_FILENAME;

enum class EntryKind { kFile, kFolder, kLink };

struct FolderEntry {
  std::wstring name;
  EntryKind kind = EntryKind::kFile;
  ULONGLONG file_id = 0;
  ULONGLONG size = 0;
};

// A file a run leaves where it is, whatever it does around it (its own
// log): its file id, and its final path, to tell it and the folders that
// hold it.
struct KeptFile {
  ULONGLONG file_id = 0;
  std::wstring final_path;
};

// The kept file of the file open as file; none when it cannot be read.
std::optional<KeptFile> KeptFileOfHandle(HANDLE file);

// A folder held open: shared with no deleter, so that while it is held
// nobody renames, moves or removes it, and a path below its final path
// leads where it led when it was opened.
class HeldFolder {
 public:
  HeldFolder() = default;

  // The folder at path, a link followed: the install folder itself, which
  // the administrator chose (a folder moved to another drive with a
  // junction is an install folder). It cannot RemoveSelf.
  static HeldFolder OpenFollowing(const std::wstring& path, PathError* failure);
  // The entry of parent, a folder as listed, opened as that entry.
  static HeldFolder OpenEntry(const HeldFolder& parent, const FolderEntry& entry,
                              PathError* failure);
  // A new folder name in parent (refused where the name is taken).
  static HeldFolder Create(const HeldFolder& parent, const std::wstring& name, PathError* failure);

  bool valid() const { return handle_.valid(); }
  // The final path: the folder whatever link led to it.
  const std::wstring& path() const { return path_; }
  std::wstring PathOf(const std::wstring& name) const { return path_ + L"\\" + name; }
  // The path as the run named it, for what it tells (PathError).
  std::wstring NamedPathOf(const std::wstring& name) const { return named_ + L"\\" + name; }

  // Every entry ("." and ".." left out); a listing that fails is an error.
  PathError List(std::vector<FolderEntry>* entries) const;
  // The entry of that name (none when there is none).
  PathError Find(const std::wstring& name, std::optional<FolderEntry>* entry) const;
  // Whether entry is the kept file or a folder that holds it.
  bool Keeps(const FolderEntry& entry, const std::optional<KeptFile>& kept) const;
  // Removes the folder, which must be empty by then, as the handle closes.
  PathError RemoveSelf();
  void Close() { handle_.Reset(); }

 private:
  ScopedHandle handle_;
  std::wstring path_;
  std::wstring named_;
};

// Removes entry of folder and everything below it; a link is removed as a
// link, or refused. What is or holds kept stays, and so do the folders
// that hold it; *kept_something says so.
PathError RemoveEntry(const HeldFolder& folder, const FolderEntry& entry,
                      const std::optional<KeptFile>& kept, bool* kept_something);

// Renames entry of from to name in to, a link as a link; replace: over a
// file of that name (in one step: the name is never missing).
PathError MoveEntry(const HeldFolder& from, const FolderEntry& entry, const HeldFolder& to,
                    const std::wstring& name, bool replace);

// A second name in to for the file entry of from (a hard link), or where
// the volume has none, a copy.
PathError KeepCopy(const HeldFolder& from, const FolderEntry& entry, const HeldFolder& to);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_FOLDER_TREE_H_
