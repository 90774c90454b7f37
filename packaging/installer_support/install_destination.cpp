#include "install_destination.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <utility>

#include "file_identity.h"
#include "scoped_handle.h"

namespace installer_support {

namespace {

bool IsAbsent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// CON, NUL, COM1 and the like, with or without an extension: Windows opens
// the device whatever the folder.
bool IsDeviceName(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
  if (base == L"CON" || base == L"NUL" || base == L"AUX" || base == L"PRN") return true;
  return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

bool IsValidName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // Windows drops a trailing dot or space: the folder would be another.
  if (name.back() == L'.' || name.back() == L' ') return false;
  if (IsDeviceName(name)) return false;
  return std::none_of(name.begin(), name.end(),
                      [](wchar_t c) { return c < 32 || std::wcschr(L"<>:\"/|?*", c) != nullptr; });
}

// Whether each name of path from start on is valid; one trailing
// backslash may end it.
bool NamesAreValid(const std::wstring& path, size_t start) {
  while (start < path.size()) {
    const size_t end = std::min(path.find(L'\\', start), path.size());
    if (!IsValidName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// The length of the root of an absolute folder: "C:\" or "\\server\share".
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
  const size_t share = path.find(L'\\', 2);
  if (share == std::wstring::npos) return path.size();
  const size_t after_share = path.find(L'\\', share + 1);
  return after_share == std::wstring::npos ? path.size() : after_share;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

struct Entry {
  std::wstring name;
  // A folder to look into; a link to a folder counts as a file here: it is
  // moved or removed itself, never what it leads to.
  bool is_folder;
};

std::vector<Entry> EntriesOf(const std::wstring& folder) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Join(folder, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = found.dwFileAttributes;
    entries.push_back({name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                 (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

enum class Kind { kAbsent, kFile, kFolder };

Kind KindOf(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kAbsent;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0
             ? Kind::kFolder
             : Kind::kFile;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Removes path and, for a folder, all under it; links are removed, not
// followed. 0, or the first error.
DWORD RemoveTree(const std::wstring& path) {
  DWORD first_error = 0;
  if (KindOf(path) == Kind::kFolder) {
    for (const Entry& entry : EntriesOf(path)) {
      const DWORD error = RemoveTree(Join(path, entry.name));
      if (first_error == 0) first_error = error;
    }
    if (!RemoveDirectoryW(path.c_str()) && first_error == 0) first_error = GetLastError();
    return first_error;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  // A link to a folder is a folder entry itself.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                           ? RemoveDirectoryW(path.c_str()) != FALSE
                           : DeleteFileW(path.c_str()) != FALSE;
  return removed ? 0 : GetLastError();
}

// The moves of one replacement, so that all of them can be undone.
class Moves {
 public:
  DWORD Move(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return Refuse(from, GetLastError());
    done_.emplace_back(from, to);
    return 0;
  }

  // A step on path that failed with error.
  DWORD Refuse(const std::wstring& path, DWORD error) {
    failed_path_ = path;
    return error;
  }

  // The path of the step that failed last.
  const std::wstring& failed_path() const { return failed_path_; }

  // A folder of aside to move names into; created, with the folders
  // above it, unless it is there.
  DWORD EnsureFolder(const std::wstring& folder) {
    if (KindOf(folder) == Kind::kFolder) return 0;
    const size_t parent = folder.find_last_of(L'\\');
    if (parent != std::wstring::npos && parent > RootLength(folder)) {
      if (const DWORD error = EnsureFolder(folder.substr(0, parent))) return error;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return Refuse(folder, GetLastError());
    created_.push_back(folder);
    return 0;
  }

  void UndoAll() {
    for (auto move = done_.rbegin(); move != done_.rend(); ++move) {
      MoveFileExW(move->second.c_str(), move->first.c_str(), 0);
    }
    for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) {
      RemoveDirectoryW(folder->c_str());
    }
    done_.clear();
    created_.clear();
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> done_;
  std::vector<std::wstring> created_;
  std::wstring failed_path_;
};

// Moves the name aside (creating aside when needed) if folder has it.
DWORD MoveAsideIfThere(Moves& moves, const std::wstring& folder, const std::wstring& aside,
                       const std::wstring& name) {
  const std::wstring path = Join(folder, name);
  if (KindOf(path) == Kind::kAbsent) return 0;
  if (const DWORD error = moves.EnsureFolder(aside)) return error;
  return moves.Move(path, Join(aside, name));
}

// Moves each name under staging into folder: a name folder has too is moved
// aside first, a folder both have is merged. The name last goes last.
DWORD MoveIn(Moves& moves, const std::wstring& staging, const std::wstring& folder,
             const std::wstring& aside, const std::wstring& last) {
  std::vector<Entry> entries = EntriesOf(staging);
  std::stable_partition(entries.begin(), entries.end(),
                        [&](const Entry& entry) { return !SameName(entry.name, last); });
  for (const Entry& entry : entries) {
    const std::wstring target = Join(folder, entry.name);
    const Kind existing = KindOf(target);
    if (entry.is_folder && existing == Kind::kFolder) {
      if (const DWORD error = MoveIn(moves, Join(staging, entry.name), target,
                                     Join(aside, entry.name), std::wstring())) {
        return error;
      }
      continue;
    }
    // A file where a folder goes, or the other way round, is not the
    // install's to replace.
    if (existing != Kind::kAbsent && entry.is_folder != (existing == Kind::kFolder)) {
      return moves.Refuse(target, ERROR_ALREADY_EXISTS);
    }
    if (const DWORD error = MoveAsideIfThere(moves, folder, aside, entry.name)) return error;
    if (const DWORD error = moves.Move(Join(staging, entry.name), target)) return error;
  }
  return 0;
}

}  // namespace

bool IsAbsoluteFolder(const std::wstring& path) {
  // A root itself is no folder to install into: its files would mix with
  // the drive's or share's.
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    const wchar_t drive = static_cast<wchar_t>(std::towupper(path[0]));
    return drive >= L'A' && drive <= L'Z' && path.size() > 3 && NamesAreValid(path, 3);
  }
  if (path.size() < 7 || path[0] != L'\\' || path[1] != L'\\') return false;
  // \\server\share\folder: three names at least.
  const size_t share = path.find(L'\\', 2);
  if (share == std::wstring::npos) return false;
  const size_t folder = path.find(L'\\', share + 1);
  if (folder == std::wstring::npos || folder + 1 >= path.size()) return false;
  return NamesAreValid(path, 2);
}

std::vector<std::wstring> MissingFolders(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring path = WithoutTrailingBackslash(folder);
  const size_t root = RootLength(path);
  while (path.size() > root) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || !IsAbsent(GetLastError())) {
      break;
    }
    missing.push_back(path);
    const size_t parent = path.find_last_of(L'\\');
    if (parent == std::wstring::npos) break;
    path.resize(std::max(parent, root));
  }
  return missing;
}

void RemoveEmptyFolders(const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) RemoveDirectoryW(folder.c_str());
}

DestinationCheck CheckDestination(const std::wstring& folder, const SpaceNeeded& needed) {
  const std::vector<std::wstring> missing = MissingFolders(folder);
  DestinationCheck check;
  DWORD& error = check.failure.error;
  std::wstring& failed_path = check.failure.path;
  // Outermost first; what was created goes again whatever the outcome.
  std::vector<std::wstring> created;
  for (auto path = missing.rbegin(); path != missing.rend() && error == 0; ++path) {
    if (CreateDirectoryW(path->c_str(), nullptr)) {
      created.insert(created.begin(), *path);
    } else {
      error = GetLastError();
      failed_path = *path;
    }
  }
  if (error == 0) {
    const std::wstring probe =
        Join(folder, L"~tunora-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    ScopedHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr));
    failed_path = probe;
    if (!file.valid()) {
      error = GetLastError();
    } else {
      const char byte = 0;
      DWORD written = 0;
      if (!WriteFile(file.get(), &byte, 1, &written, nullptr) || written != 1) {
        error = GetLastError();
      }
      file.Reset();
      DeleteFileW(probe.c_str());
    }
  }
  if (error == 0) {
    failed_path = folder;
    ULARGE_INTEGER available = {};
    wchar_t volume[MAX_PATH] = {};
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) ||
        !GetVolumePathNameW(folder.c_str(), volume, MAX_PATH) ||
        !GetDiskFreeSpaceW(volume, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &clusters)) {
      error = GetLastError();
    } else {
      const uint64_t cluster = static_cast<uint64_t>(sectors_per_cluster) * bytes_per_sector;
      check.bytes_needed = needed.bytes + needed.files * cluster;
      check.bytes_free = available.QuadPart;
      if (check.bytes_free < check.bytes_needed) error = ERROR_DISK_FULL;
    }
  }
  if (error == 0) failed_path.clear();
  RemoveEmptyFolders(created);
  return check;
}

PathError ReplaceWithStaged(const std::wstring& staging, const std::wstring& folder,
                            const std::wstring& aside, bool move_all_aside) {
  const std::wstring last = L"tunora.exe";
  Moves moves;
  // The program goes first, so that no mix of files has one to start.
  DWORD error = MoveAsideIfThere(moves, folder, aside, last);
  if (move_all_aside) {
    for (const Entry& entry : EntriesOf(folder)) {
      if (error != 0) break;
      const std::wstring path = Join(folder, entry.name);
      if (SameName(path, WithoutTrailingBackslash(staging)) ||
          SameName(path, WithoutTrailingBackslash(aside))) {
        continue;
      }
      error = MoveAsideIfThere(moves, folder, aside, entry.name);
    }
  }
  if (error == 0) error = MoveIn(moves, staging, folder, aside, last);
  if (error != 0) {
    moves.UndoAll();
    return {error, moves.failed_path()};
  }
  RemoveTree(staging);
  return {};
}

PathError MergeBack(const std::wstring& aside, const std::wstring& folder, AsideFiles which) {
  PathError first;
  for (const Entry& entry : EntriesOf(aside)) {
    const std::wstring from = Join(aside, entry.name);
    const std::wstring to = Join(folder, entry.name);
    const Kind existing = KindOf(to);
    PathError failure;
    if (entry.is_folder && existing == Kind::kFolder) {
      failure = MergeBack(from, to, which);
    } else if (existing != Kind::kAbsent && which == AsideFiles::kReplaced) {
      failure = {RemoveTree(from), from};
    } else {
      if (existing != Kind::kAbsent) failure = {RemoveTree(to), to};
      if (failure.error == 0 && !MoveFileExW(from.c_str(), to.c_str(), 0)) {
        failure = {GetLastError(), from};
      }
    }
    if (first.error == 0 && failure.error != 0) first = failure;
  }
  if (!RemoveDirectoryW(aside.c_str()) && first.error == 0 && !IsAbsent(GetLastError())) {
    first = {GetLastError(), aside};
  }
  return first;
}

bool HoldsInstall(const std::wstring& folder, const std::vector<std::wstring>& names) {
  if (!IsAbsoluteFolder(folder) || KindOf(folder) != Kind::kFolder) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::wstring& name) {
    return KindOf(Join(folder, name)) == Kind::kFile;
  });
}

bool IsDiskFullError(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

DWORD VolumeFullError(const std::wstring& folder) {
  const std::wstring probe =
      Join(folder, L"~tunora-full-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
  ScopedHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  DWORD error = GetLastError();
  if (file.valid()) {
    const std::vector<char> bytes(kFullProbeBytes, 0);
    DWORD written = 0;
    // Extending the file takes its room on the volume at once.
    error = WriteFile(file.get(), bytes.data(), kFullProbeBytes, &written, nullptr)
                ? ERROR_SUCCESS
                : GetLastError();
  }
  return IsDiskFullError(error) ? error : ERROR_SUCCESS;
}

}  // namespace installer_support
