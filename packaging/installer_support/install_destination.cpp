#include "install_destination.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <memory>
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

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

constexpr wchar_t kProgram[] = L"tunora.exe";
// Replaced in place, never missing (ReplaceWithStaged).
constexpr const wchar_t* kUninstallers[] = {L"uninstall.exe", L"uninstall-in-place.exe"};

bool IsUninstaller(const std::wstring& name) {
  return std::any_of(std::begin(kUninstallers), std::end(kUninstallers),
                     [&](const wchar_t* uninstaller) { return SameName(name, uninstaller); });
}

// The name of path in folder; empty when path is not a name in folder.
std::wstring NameIn(const std::wstring& folder, const std::wstring& path) {
  const std::wstring parent = WithoutTrailingBackslash(folder);
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || !SameName(path.substr(0, slash), parent)) return L"";
  return path.substr(slash + 1);
}

const FolderEntry* Named(const std::vector<FolderEntry>& entries, const std::wstring& name) {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const FolderEntry& entry) {
    return SameName(entry.name, name);
  });
  return found == entries.end() ? nullptr : &*found;
}

// The test hook's step, 0 for none.
size_t EndAtStep() {
  wchar_t text[16] = {};
  if (GetEnvironmentVariableW(kEndAtStepVariable, text, 16) == 0) return 0;
  return std::wcstoul(text, nullptr, 10);
}

// The steps of one replacement, so that all of them can be undone. It owns
// every folder it opens, held until it goes: none of them can be renamed
// or removed meanwhile.
class Moves {
 public:
  // A folder of aside, created when a name is first moved into it.
  struct AsideLevel {
    AsideLevel* parent;
    std::wstring name;
    HeldFolder* held;
  };

  explicit Moves(InstallHold* hold) : hold_(hold), end_at_step_(EndAtStep()) {}

  HeldFolder* Keep(HeldFolder folder) {
    folders_.push_back(std::make_unique<HeldFolder>(std::move(folder)));
    return folders_.back().get();
  }

  PathError Move(HeldFolder* from, const FolderEntry& entry, HeldFolder* to) {
    PathError failure = MoveEntry(*from, entry, *to, entry.name, false);
    if (failure.error != 0) return failure;
    done_.push_back({Step::kMove, from, entry, to});
    return Counted();
  }

  // The aside folder of level, created (with those above it) unless it is.
  PathError Ensure(AsideLevel* level) {
    if (level->held != nullptr) return {};
    if (PathError failure = Ensure(level->parent); failure.error != 0) return failure;
    PathError failure;
    HeldFolder created = HeldFolder::Create(*level->parent->held, level->name, &failure);
    if (failure.error != 0) return failure;
    level->held = Keep(std::move(created));
    done_.push_back({Step::kCreate, level->held, {}, nullptr});
    return Counted();
  }

  // Moves entry of folder aside into level.
  PathError MoveAside(HeldFolder* folder, const FolderEntry& entry, AsideLevel* level) {
    if (PathError failure = Ensure(level); failure.error != 0) return failure;
    return Move(folder, entry, level->held);
  }

  // The new uninstaller entry of staging in place of the old one of
  // folder, kept in aside by a second name: folder has one all along.
  PathError Replace(HeldFolder* staging, const FolderEntry& entry, HeldFolder* folder,
                    const FolderEntry& old, AsideLevel* aside) {
    if (PathError failure = Ensure(aside); failure.error != 0) return failure;
    PathError failure = KeepCopy(*folder, old, *aside->held);
    if (failure.error != 0) return failure;
    std::optional<FolderEntry> copy;
    failure = aside->held->Find(old.name, &copy);
    if (failure.error == 0 && !copy)
      failure = {ERROR_FILE_NOT_FOUND, aside->held->NamedPathOf(old.name)};
    if (failure.error == 0) {
      if (hold_ != nullptr) hold_->ReleaseProgram(folder->NamedPathOf(old.name));
      failure = MoveEntry(*staging, entry, *folder, entry.name, true);
    }
    if (failure.error != 0) {
      bool unused = false;
      if (copy) RemoveEntry(*aside->held, *copy, std::nullopt, &unused);
      return failure;
    }
    done_.push_back({Step::kReplace, aside->held, *copy, folder});
    return Counted();
  }

  // Undoes every step, newest first; what could not be undone is told.
  std::vector<PathError> UndoAll() {
    std::vector<PathError> not_undone;
    for (auto step = done_.rbegin(); step != done_.rend(); ++step) {
      PathError failure;
      switch (step->kind) {
        case Step::kMove: {
          FolderEntry moved = step->entry;
          failure = MoveEntry(*step->to, moved, *step->from, moved.name, false);
          if (failure.error != 0) {
            failure.path =
                step->to->NamedPathOf(moved.name) + L" -> " + step->from->NamedPathOf(moved.name);
          }
          break;
        }
        case Step::kReplace:
          // The kept uninstaller back over the new one, in one step.
          failure = MoveEntry(*step->from, step->entry, *step->to, step->entry.name, true);
          if (failure.error != 0) {
            failure.path = step->from->NamedPathOf(step->entry.name) + L" -> " +
                           step->to->NamedPathOf(step->entry.name);
          }
          break;
        case Step::kCreate:
          failure = step->from->RemoveSelf();
          break;
      }
      if (failure.error != 0) not_undone.push_back(failure);
    }
    done_.clear();
    return not_undone;
  }

  // Lets go of every folder but the root.
  void ReleaseFolders() {
    done_.clear();
    folders_.clear();
  }

  size_t steps() const { return steps_; }

 private:
  struct Step {
    enum Kind { kMove, kReplace, kCreate } kind;
    // kMove: entry moved from from into to; kReplace: entry of from (the
    // kept uninstaller) is to go back over to's; kCreate: from created.
    HeldFolder* from;
    FolderEntry entry;
    HeldFolder* to;
  };

  PathError Counted() {
    ++steps_;
    if (steps_ == end_at_step_) TerminateProcess(GetCurrentProcess(), ERROR_PROCESS_ABORTED);
    return {};
  }

  InstallHold* hold_;
  size_t end_at_step_;
  size_t steps_ = 0;
  std::vector<std::unique_ptr<HeldFolder>> folders_;
  std::vector<Step> done_;
};

// Moves each entry of staging into folder: a name folder has too is moved
// aside first, a folder both have is merged. The uninstallers go first,
// each replacing its old one in one step (at the top only), the program
// last.
PathError MoveIn(Moves& moves, HeldFolder* staging, HeldFolder* folder, Moves::AsideLevel* aside,
                 bool top) {
  std::vector<FolderEntry> entries;
  if (PathError failure = staging->List(&entries); failure.error != 0) return failure;
  std::vector<FolderEntry> existing;
  if (PathError failure = folder->List(&existing); failure.error != 0) return failure;
  if (top) {
    std::stable_partition(entries.begin(), entries.end(),
                          [](const FolderEntry& entry) { return IsUninstaller(entry.name); });
    std::stable_partition(entries.begin(), entries.end(),
                          [](const FolderEntry& entry) { return !SameName(entry.name, kProgram); });
  }
  for (const FolderEntry& entry : entries) {
    const FolderEntry* there = Named(existing, entry.name);
    if (there != nullptr && entry.kind == EntryKind::kFolder && there->kind == EntryKind::kFolder) {
      PathError failure;
      HeldFolder* from = moves.Keep(HeldFolder::OpenEntry(*staging, entry, &failure));
      if (failure.error != 0) return failure;
      HeldFolder* to = moves.Keep(HeldFolder::OpenEntry(*folder, *there, &failure));
      if (failure.error != 0) return failure;
      Moves::AsideLevel below = {aside, entry.name, nullptr};
      if (failure = MoveIn(moves, from, to, &below, false); failure.error != 0) return failure;
      continue;
    }
    if (there != nullptr && top && IsUninstaller(entry.name) && entry.kind == EntryKind::kFile &&
        there->kind == EntryKind::kFile) {
      if (PathError failure = moves.Replace(staging, entry, folder, *there, aside);
          failure.error != 0) {
        return failure;
      }
      continue;
    }
    // A file where a folder goes, or the other way round, is not the
    // install's to replace; a link (as a link) or a file is: aside.
    if (there != nullptr && there->kind != EntryKind::kLink &&
        (entry.kind == EntryKind::kFolder) != (there->kind == EntryKind::kFolder)) {
      return {ERROR_ALREADY_EXISTS, folder->NamedPathOf(entry.name)};
    }
    if (there != nullptr) {
      if (PathError failure = moves.MoveAside(folder, *there, aside); failure.error != 0) {
        return failure;
      }
    }
    if (PathError failure = moves.Move(staging, entry, folder); failure.error != 0) return failure;
  }
  return {};
}

// Moves entries of aside back into folder as which says; kept stays. The
// first failure, the rest done all the same; *kept_something when aside
// keeps something.
PathError MergeInto(const HeldFolder& aside, const HeldFolder& folder, AsideFiles which,
                    const std::optional<KeptFile>& kept, bool* kept_something) {
  std::vector<FolderEntry> entries;
  if (PathError failure = aside.List(&entries); failure.error != 0) return failure;
  std::vector<FolderEntry> existing;
  if (PathError failure = folder.List(&existing); failure.error != 0) return failure;
  PathError first;
  for (const FolderEntry& entry : entries) {
    if (aside.Keeps(entry, kept) && entry.kind != EntryKind::kFolder) {
      *kept_something = true;
      continue;
    }
    const FolderEntry* there = Named(existing, entry.name);
    PathError failure;
    if (there != nullptr && entry.kind == EntryKind::kFolder && there->kind == EntryKind::kFolder) {
      HeldFolder from = HeldFolder::OpenEntry(aside, entry, &failure);
      HeldFolder to;
      if (failure.error == 0) to = HeldFolder::OpenEntry(folder, *there, &failure);
      bool kept_below = false;
      if (failure.error == 0) failure = MergeInto(from, to, which, kept, &kept_below);
      if (kept_below) *kept_something = true;
      if (failure.error == 0 && !kept_below) failure = from.RemoveSelf();
    } else if (there != nullptr && which == AsideFiles::kReplaced) {
      failure = RemoveEntry(aside, entry, kept, kept_something);
    } else {
      if (there != nullptr) failure = RemoveEntry(folder, *there, kept, kept_something);
      if (failure.error == 0) failure = MoveEntry(aside, entry, folder, entry.name, false);
    }
    if (first.error == 0 && failure.error != 0) first = failure;
  }
  return first;
}

// For a folder that is not there: none when its volume can be reached
// (the folder is simply gone), else the error reaching it, which says
// nothing of the folder.
PathError UnlessVolumeUnreachable(const std::wstring& folder) {
  const std::wstring path = WithoutTrailingBackslash(folder);
  std::wstring root_folder = path.substr(0, RootLength(path));
  if (root_folder.empty()) return {};
  if (root_folder.back() != L'\\') root_folder += L"\\";
  if (GetFileAttributesW(root_folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return {GetLastError(), root_folder};
  }
  return {};
}

// Removes the entry name of root, no link followed; none: done.
PathError RemoveNamed(const HeldFolder& root, const std::wstring& name,
                      const std::optional<KeptFile>& kept) {
  PathError failure;
  std::optional<FolderEntry> entry;
  if (failure = root.Find(name, &entry); failure.error != 0 || !entry) return failure;
  bool kept_something = false;
  return RemoveEntry(root, *entry, kept, &kept_something);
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
  for (const std::wstring& folder : folders) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    // Through a handle that is the folder's own: never what a link leads to.
    ScopedHandle handle(
        CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                               sizeof(disposition));
  }
}

namespace {

// Creates a new file in folder and writes bytes zero bytes into it: none
// failed, or the error met with that file's path. The file goes again.
PathError WriteProbe(const std::wstring& folder, DWORD bytes) {
  PathError failure;
  failure.path = Join(folder, L"~tunora-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
  ScopedHandle file(CreateFileW(failure.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file.valid()) {
    failure.error = GetLastError();
    return failure;
  }
  const std::vector<char> zeros(bytes, 0);
  DWORD written = 0;
  if (!WriteFile(file.get(), zeros.data(), bytes, &written, nullptr) || written != bytes) {
    failure.error = GetLastError();
  }
  file.Reset();
  DeleteFileW(failure.path.c_str());
  return failure;
}

}  // namespace

PathError FolderWriteError(const std::wstring& folder) { return WriteProbe(folder, 1); }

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
  if (error == 0) check.failure = FolderWriteError(folder);
  if (check.failure.error == 0) {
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

Replacement ReplaceWithStaged(const std::wstring& staging, const std::wstring& folder,
                              const std::wstring& aside, bool move_all_aside,
                              const std::optional<KeptFile>& kept, InstallHold* hold) {
  Replacement replacement;
  PathError& failure = replacement.failure;
  const std::wstring staging_name = NameIn(folder, staging);
  const std::wstring aside_name = NameIn(folder, aside);
  if (staging_name.empty() || aside_name.empty()) {
    failure = {ERROR_INVALID_PARAMETER, staging_name.empty() ? staging : aside};
    return replacement;
  }
  HeldFolder root = HeldFolder::OpenFollowing(folder, &failure);
  if (failure.error != 0) return replacement;
  std::vector<FolderEntry> entries;
  if (failure = root.List(&entries); failure.error != 0) return replacement;
  const FolderEntry* staging_entry = Named(entries, staging_name);
  if (staging_entry == nullptr) {
    failure = {ERROR_PATH_NOT_FOUND, root.NamedPathOf(staging_name)};
    return replacement;
  }
  // Left by no run: the run before this one's put its files back.
  if (Named(entries, aside_name) != nullptr) {
    failure = {ERROR_ALREADY_EXISTS, root.NamedPathOf(aside_name)};
    return replacement;
  }
  Moves moves(hold);
  HeldFolder* staged = moves.Keep(HeldFolder::OpenEntry(root, *staging_entry, &failure));
  if (failure.error != 0) return replacement;
  Moves::AsideLevel top_aside = {nullptr, aside_name, nullptr};
  Moves::AsideLevel root_level = {nullptr, L"", &root};
  top_aside.parent = &root_level;
  // The program goes first, so that no mix of files has one to start;
  // the uninstallers stay until the new ones replace them.
  if (const FolderEntry* program = Named(entries, kProgram)) {
    failure = moves.MoveAside(&root, *program, &top_aside);
  }
  if (move_all_aside) {
    for (const FolderEntry& entry : entries) {
      if (failure.error != 0) break;
      if (SameName(entry.name, kProgram) || SameName(entry.name, staging_name) ||
          SameName(entry.name, aside_name) || IsUninstaller(entry.name) ||
          root.Keeps(entry, kept)) {
        continue;
      }
      failure = moves.MoveAside(&root, entry, &top_aside);
    }
  }
  if (failure.error == 0) failure = MoveIn(moves, staged, &root, &top_aside, true);
  replacement.steps = moves.steps();
  if (failure.error != 0) {
    replacement.not_undone = moves.UndoAll();
    return replacement;
  }
  moves.ReleaseFolders();
  replacement.leftover = RemoveNamed(root, staging_name, kept);
  return replacement;
}

PathError MergeBack(const std::wstring& aside, const std::wstring& folder, AsideFiles which,
                    const std::optional<KeptFile>& kept) {
  const std::wstring name = NameIn(folder, aside);
  if (name.empty()) return {ERROR_INVALID_PARAMETER, aside};
  PathError failure;
  HeldFolder root = HeldFolder::OpenFollowing(folder, &failure);
  if (IsAbsent(failure.error)) return UnlessVolumeUnreachable(folder);
  if (failure.error != 0) return failure;
  std::optional<FolderEntry> entry;
  if (failure = root.Find(name, &entry); failure.error != 0 || !entry) return failure;
  bool kept_something = false;
  if (entry->kind != EntryKind::kFolder) {
    // Made by no run of ours: a link goes as a link, a file stays.
    if (entry->kind == EntryKind::kFile) return {ERROR_ALREADY_EXISTS, root.NamedPathOf(name)};
    return RemoveEntry(root, *entry, kept, &kept_something);
  }
  HeldFolder held = HeldFolder::OpenEntry(root, *entry, &failure);
  if (failure.error != 0) return failure;
  failure = MergeInto(held, root, which, kept, &kept_something);
  if (failure.error == 0 && !kept_something) failure = held.RemoveSelf();
  return failure;
}

PathError RemoveFromFolder(const std::wstring& folder, const std::wstring& name,
                           const std::optional<KeptFile>& kept) {
  PathError failure;
  HeldFolder root = HeldFolder::OpenFollowing(folder, &failure);
  if (IsAbsent(failure.error)) return UnlessVolumeUnreachable(folder);
  if (failure.error != 0) return failure;
  // Down to the folder of the last name, through no link.
  HeldFolder below = std::move(root);
  std::wstring rest = name;
  for (size_t slash = rest.find(L'\\'); slash != std::wstring::npos; slash = rest.find(L'\\')) {
    std::optional<FolderEntry> entry;
    if (failure = below.Find(rest.substr(0, slash), &entry); failure.error != 0 || !entry) {
      return failure;
    }
    below = HeldFolder::OpenEntry(below, *entry, &failure);
    if (failure.error != 0) return failure;
    rest = rest.substr(slash + 1);
  }
  return RemoveNamed(below, rest, kept);
}

PathError CreateStagingFolder(const std::wstring& folder, const std::wstring& name) {
  const std::vector<std::wstring> missing = MissingFolders(folder);
  for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
    if (!CreateDirectoryW(path->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return {GetLastError(), *path};
    }
  }
  PathError failure;
  const HeldFolder root = HeldFolder::OpenFollowing(folder, &failure);
  if (failure.error == 0) HeldFolder::Create(root, name, &failure);
  return failure;
}

RecordedInstallCheck CheckRecordedInstall(const std::wstring& folder,
                                          const std::vector<std::wstring>& names) {
  RecordedInstallCheck check;
  if (!IsAbsoluteFolder(folder)) return check;
  // A volume that cannot be reached says nothing of the install on it.
  const std::wstring path = WithoutTrailingBackslash(folder);
  if (const PathError unreachable = UnlessVolumeUnreachable(path); unreachable.error != 0) {
    check.state = RecordedInstall::kUnreadable;
    check.failure = unreachable;
    return check;
  }
  PathError failure;
  const HeldFolder held = HeldFolder::OpenFollowing(path, &failure);
  std::vector<FolderEntry> entries;
  if (failure.error == 0) failure = held.List(&entries);
  if (IsAbsent(failure.error) || failure.error == ERROR_DIRECTORY) return check;
  if (failure.error != 0) {
    check.state = RecordedInstall::kUnreadable;
    check.failure = failure;
    return check;
  }
  for (const std::wstring& name : names) {
    const FolderEntry* entry = Named(entries, name);
    if (entry != nullptr && entry->kind == EntryKind::kFile) check.state = RecordedInstall::kHeld;
  }
  return check;
}

bool IsDiskFullError(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

DWORD VolumeFullError(const std::wstring& folder) {
  // Extending the file takes its room on the volume at once.
  const DWORD error = WriteProbe(folder, kFullProbeBytes).error;
  return IsDiskFullError(error) ? error : ERROR_SUCCESS;
}

}  // namespace installer_support
