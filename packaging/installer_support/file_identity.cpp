#include "file_identity.h"

#include <cstring>
#include <cwchar>

#include "scoped_handle.h"

namespace installer_support {

bool FileIdentity::operator==(const FileIdentity& other) const {
  return file_id_high == other.file_id_high && file_id_low == other.file_id_low &&
         last_write_time == other.last_write_time &&
         CompareStringOrdinal(final_path.c_str(), static_cast<int>(final_path.size()),
                              other.final_path.c_str(), static_cast<int>(other.final_path.size()),
                              TRUE) == CSTR_EQUAL;
}

std::wstring FileIdentity::ToText() const {
  wchar_t figures[64] = {};
  // Both id halves are padded to 16 digits because nothing separates them: high 1, low 2 and time
  // 0x1f give 31 digits ending in 1 and 2 at their places, then "-1f-". At most 50 characters are
  // written, so 64 are enough.
  std::swprintf(figures, sizeof(figures) / sizeof(figures[0]), L"%016llx%016llx-%llx-",
                file_id_high, file_id_low, last_write_time);
  return figures + final_path;
}

// static
std::optional<FileIdentity> FileIdentity::FromText(const std::wstring& text) {
  FileIdentity identity;
  // %n is not counted in swscanf's result, so a text without the second dash still gives 3;
  // path_start staying at -1 is what shows it.
  int path_start = -1;
  if (std::swscanf(text.c_str(), L"%16llx%16llx-%llx-%n", &identity.file_id_high,
                   &identity.file_id_low, &identity.last_write_time, &path_start) != 3 ||
      path_start < 0 || static_cast<size_t>(path_start) >= text.size()) {
    return std::nullopt;
  }
  identity.final_path = text.substr(static_cast<size_t>(path_start));
  return identity;
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
  FILE_ID_INFO id = {};
  FILETIME last_write = {};
  if (!GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof(id)) ||
      !GetFileTime(file, nullptr, nullptr, &last_write)) {
    return std::nullopt;
  }
  FileIdentity identity;
  identity.final_path.resize(kLongestPath);
  const DWORD length = GetFinalPathNameByHandleW(file, identity.final_path.data(), kLongestPath,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On success the length leaves out the terminating null; for a buffer too small it is the size
  // needed, so a value of kLongestPath or more means no path was written.
  if (length == 0 || length >= kLongestPath) return std::nullopt;
  identity.final_path.resize(length);
  static_assert(sizeof(id.FileId.Identifier) == 2 * sizeof(ULONGLONG), "a 128-bit file id");
  std::memcpy(&identity.file_id_low, id.FileId.Identifier, sizeof(ULONGLONG));
  std::memcpy(&identity.file_id_high, id.FileId.Identifier + sizeof(ULONGLONG), sizeof(ULONGLONG));
  identity.last_write_time =
      (static_cast<ULONGLONG>(last_write.dwHighDateTime) << 32) | last_write.dwLowDateTime;
  return identity;
}

std::optional<FileIdentity> IdentityOfPath(const std::wstring& path) {
  // Backup semantics open folders as well; no sharing is refused.
  ScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  return IdentityOfHandle(file.get());
}

bool SameFile(const std::wstring& first, const std::wstring& second) {
  const std::optional<FileIdentity> first_identity = IdentityOfPath(first);
  const std::optional<FileIdentity> second_identity = IdentityOfPath(second);
  if (!first_identity || !second_identity) return false;
  FileIdentity same_time = *second_identity;
  same_time.last_write_time = first_identity->last_write_time;
  return *first_identity == same_time;
}

}  // namespace installer_support
