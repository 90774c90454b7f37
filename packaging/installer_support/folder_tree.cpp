#include "folder_tree.h"

#include <cstring>
#include <vector>

#include "file_identity.h"

namespace installer_support {

namespace {

// Held folders share reading and writing (their entries come and go), never
// deletion: while held, they cannot be renamed or removed.
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE;
constexpr DWORD kNoLinkFollowed = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The path as the system's native calls take it: "\??\C:\..." or
// "\??\UNC\server\share\...".
std::wstring NativePathOf(const std::wstring& path) {
  std::wstring plain = path;
  if (plain.compare(0, 4, L"\\\\?\\") == 0) plain = plain.substr(4);
  if (plain.compare(0, 4, L"UNC\\") == 0) return L"\\??\\" + plain;
  if (plain.compare(0, 2, L"\\\\") == 0) return L"\\??\\UNC\\" + plain.substr(2);
  return L"\\??\\" + plain;
}

// The folder's path whatever link led to it, as "C:\..." or
// "\\server\share\...".
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(kLongestPath, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), kLongestPath,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= kLongestPath) return L"";
  path.resize(length);
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

ULONGLONG FileIdOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// Opens entry of folder without following a link, and checks that the
// handle is that entry: the same file id, a link only if the entry is one,
// a folder only if the entry is one. A link whose handle is what it leads
// to (Wine's), or an entry put in the listed one's place, is refused.
ScopedHandle OpenAsListed(const HeldFolder& folder, const FolderEntry& entry, DWORD access,
                          DWORD share, PathError* failure) {
  const std::wstring path = folder.NamedPathOf(entry.name);
  ScopedHandle handle(CreateFileW(folder.PathOf(entry.name).c_str(), access, share, nullptr,
                                  OPEN_EXISTING, kNoLinkFollowed, nullptr));
  if (!handle.valid()) {
    *failure = {GetLastError(), path};
    return ScopedHandle();
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle.get(), &information)) {
    *failure = {GetLastError(), path};
    return ScopedHandle();
  }
  const DWORD attributes = information.dwFileAttributes;
  const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Wine lists a link to a file as the file it leads to, and opens that:
  // the name the handle has tells (its folder's spelling may differ, by
  // drive letter or short name, so the name alone; Wine gives none for
  // some paths longer than MAX_PATH, which the other checks then stand for).
  const std::wstring opened = FinalPathOf(handle.get());
  const size_t slash = opened.find_last_of(L'\\');
  const bool named_as_listed = slash == std::wstring::npos ||
                               CompareStringOrdinal(opened.c_str() + slash + 1, -1,
                                                    entry.name.c_str(), -1, TRUE) == CSTR_EQUAL;
  const bool as_listed = named_as_listed && FileIdOf(information) == entry.file_id &&
                         is_link == (entry.kind == EntryKind::kLink) &&
                         (is_link || is_folder == (entry.kind == EntryKind::kFolder));
  if (!as_listed) {
    *failure = {kLinkNotFollowed, path};
    return ScopedHandle();
  }
  return handle;
}

// Fills folder from an open handle of the folder itself.
PathError Adopt(ScopedHandle handle, const std::wstring& path, ScopedHandle* held,
                std::wstring* final_path) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle.get(), &information)) return {GetLastError(), path};
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {ERROR_DIRECTORY, path};
  }
  *final_path = FinalPathOf(handle.get());
  if (final_path->empty()) return {GetLastError(), path};
  *held = std::move(handle);
  return {};
}

PathError SetDeleted(HANDLE handle, const std::wstring& path) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) {
    return {GetLastError(), path};
  }
  return {};
}

}  // namespace

std::optional<KeptFile> KeptFileOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  KeptFile kept;
  kept.file_id = FileIdOf(information);
  kept.final_path = FinalPathOf(file);
  return kept;
}

HeldFolder HeldFolder::OpenFollowing(const std::wstring& path, PathError* failure) {
  HeldFolder folder;
  // Not to be removed: asking for deletion would clash with the handle of
  // a process whose current folder it is (the installer's own).
  ScopedHandle handle(CreateFileW(path.c_str(), kHeldFolderAccess & ~DELETE, kShareAllButDelete,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    *failure = {GetLastError(), path};
    return folder;
  }
  *failure = Adopt(std::move(handle), path, &folder.handle_, &folder.path_);
  folder.named_ = path;
  while (folder.named_.size() > 3 && folder.named_.back() == L'\\') folder.named_.pop_back();
  return folder;
}

HeldFolder HeldFolder::OpenEntry(const HeldFolder& parent, const FolderEntry& entry,
                                 PathError* failure) {
  HeldFolder folder;
  if (entry.kind != EntryKind::kFolder) {
    *failure = {entry.kind == EntryKind::kLink ? kLinkNotFollowed : ERROR_DIRECTORY,
                parent.NamedPathOf(entry.name)};
    return folder;
  }
  ScopedHandle handle = OpenAsListed(parent, entry, kHeldFolderAccess, kShareAllButDelete, failure);
  if (!handle.valid()) return folder;
  *failure =
      Adopt(std::move(handle), parent.NamedPathOf(entry.name), &folder.handle_, &folder.path_);
  folder.named_ = parent.NamedPathOf(entry.name);
  return folder;
}

HeldFolder HeldFolder::Create(const HeldFolder& parent, const std::wstring& name,
                              PathError* failure) {
  if (!CreateDirectoryW(parent.PathOf(name).c_str(), nullptr)) {
    *failure = {GetLastError(), parent.NamedPathOf(name)};
    return HeldFolder();
  }
  std::optional<FolderEntry> entry;
  *failure = parent.Find(name, &entry);
  if (failure->error != 0) return HeldFolder();
  if (!entry) {
    *failure = {ERROR_PATH_NOT_FOUND, parent.NamedPathOf(name)};
    return HeldFolder();
  }
  return OpenEntry(parent, *entry, failure);
}

PathError HeldFolder::List(std::vector<FolderEntry>* entries) const {
  entries->clear();
  // Through a handle of its own, checked to be the held folder: a handle
  // lists its folder as it was when first listed (Wine's do).
  ScopedHandle listing(CreateFileW(path_.c_str(),
                                   FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   kShareAll, nullptr, OPEN_EXISTING, kNoLinkFollowed, nullptr));
  BY_HANDLE_FILE_INFORMATION held = {};
  BY_HANDLE_FILE_INFORMATION listed = {};
  if (!listing.valid() || !GetFileInformationByHandle(handle_.get(), &held) ||
      !GetFileInformationByHandle(listing.get(), &listed)) {
    return {GetLastError(), named_};
  }
  // The file id alone: Wine's mount manager gives the volume serial as 0
  // now and then.
  if (FileIdOf(held) != FileIdOf(listed)) {
    return {kLinkNotFollowed, named_};
  }
  // Room for many entries per call; each call goes on where the last ended.
  std::vector<char> buffer(size_t{64} * 1024);
  FILE_INFO_BY_HANDLE_CLASS information_class = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(listing.get(), information_class, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return {};
      return {error, named_};
    }
    information_class = FileIdBothDirectoryInfo;
    size_t offset = 0;
    for (;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      std::wstring name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        FolderEntry entry;
        entry.name = std::move(name);
        entry.file_id = static_cast<ULONGLONG>(found->FileId.QuadPart);
        entry.size = static_cast<ULONGLONG>(found->EndOfFile.QuadPart);
        if ((found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          entry.kind = EntryKind::kLink;
        } else if ((found->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          entry.kind = EntryKind::kFolder;
        }
        entries->push_back(std::move(entry));
      }
      if (found->NextEntryOffset == 0) break;
      offset += found->NextEntryOffset;
    }
  }
}

PathError HeldFolder::Find(const std::wstring& name, std::optional<FolderEntry>* entry) const {
  entry->reset();
  std::vector<FolderEntry> entries;
  PathError failure = List(&entries);
  if (failure.error != 0) return failure;
  for (FolderEntry& each : entries) {
    if (CompareStringOrdinal(each.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
      *entry = std::move(each);
      break;
    }
  }
  return {};
}

bool HeldFolder::Keeps(const FolderEntry& entry, const std::optional<KeptFile>& kept) const {
  if (!kept) return false;
  // By its path and file id (not the volume serial, which Wine gives as 0
  // now and then); a folder, by the path below it.
  const std::wstring entry_path = PathOf(entry.name);
  if (kept->file_id == entry.file_id &&
      CompareStringOrdinal(kept->final_path.c_str(), -1, entry_path.c_str(), -1, TRUE) ==
          CSTR_EQUAL) {
    return true;
  }
  if (entry.kind != EntryKind::kFolder) return false;
  const std::wstring below = entry_path + L"\\";
  return kept->final_path.size() > below.size() &&
         CompareStringOrdinal(kept->final_path.c_str(), static_cast<int>(below.size()),
                              below.c_str(), static_cast<int>(below.size()), TRUE) == CSTR_EQUAL;
}

PathError HeldFolder::RemoveSelf() { return SetDeleted(handle_.get(), named_); }

PathError RemoveEntry(const HeldFolder& folder, const FolderEntry& entry,
                      const std::optional<KeptFile>& kept, bool* kept_something) {
  if (folder.Keeps(entry, kept) && entry.kind != EntryKind::kFolder) {
    *kept_something = true;
    return {};
  }
  if (entry.kind != EntryKind::kFolder) {
    PathError failure;
    ScopedHandle handle =
        OpenAsListed(folder, entry, DELETE | FILE_READ_ATTRIBUTES, kShareAll, &failure);
    if (!handle.valid()) return failure;
    return SetDeleted(handle.get(), folder.NamedPathOf(entry.name));
  }
  PathError failure;
  HeldFolder below = HeldFolder::OpenEntry(folder, entry, &failure);
  if (failure.error != 0) return failure;
  std::vector<FolderEntry> entries;
  failure = below.List(&entries);
  if (failure.error != 0) return failure;
  bool kept_below = false;
  for (const FolderEntry& each : entries) {
    failure = RemoveEntry(below, each, kept, &kept_below);
    if (failure.error != 0) return failure;
  }
  if (kept_below) {
    *kept_something = true;
    return {};
  }
  return below.RemoveSelf();
}

PathError MoveEntry(const HeldFolder& from, const FolderEntry& entry, const HeldFolder& to,
                    const std::wstring& name, bool replace) {
  PathError failure;
  ScopedHandle handle =
      OpenAsListed(from, entry, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, &failure);
  if (!handle.valid()) return failure;
  const std::wstring target = NativePathOf(to.PathOf(name));
  const size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.c_str(), name_bytes);
  if (!SetFileInformationByHandle(handle.get(), FileRenameInfo, rename,
                                  static_cast<DWORD>(buffer.size()))) {
    return {GetLastError(), from.NamedPathOf(entry.name)};
  }
  return {};
}

PathError KeepCopy(const HeldFolder& from, const FolderEntry& entry, const HeldFolder& to) {
  if (entry.kind != EntryKind::kFile) return {kLinkNotFollowed, from.NamedPathOf(entry.name)};
  // The source checked through a handle of its own, held while the copy is
  // made: it stays the entry listed.
  PathError failure;
  ScopedHandle source =
      OpenAsListed(from, entry, FILE_READ_ATTRIBUTES, kShareAllButDelete, &failure);
  if (!source.valid()) return failure;
  const std::wstring source_path = from.PathOf(entry.name);
  const std::wstring copy_path = to.PathOf(entry.name);
  if (CreateHardLinkW(copy_path.c_str(), source_path.c_str(), nullptr)) return {};
  const DWORD link_error = GetLastError();
  if (link_error != ERROR_INVALID_FUNCTION && link_error != ERROR_NOT_SUPPORTED) {
    return {link_error, to.NamedPathOf(entry.name)};
  }
  if (!CopyFileW(source_path.c_str(), copy_path.c_str(), TRUE)) {
    return {GetLastError(), to.NamedPathOf(entry.name)};
  }
  return {};
}

}  // namespace installer_support
