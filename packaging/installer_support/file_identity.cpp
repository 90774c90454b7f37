#include "file_identity.h"

#include <cstring>
#include <cwchar>

#include "scoped_handle.h"

namespace installer_support {

std::wstring FileIdentity::ToText() const {
  wchar_t text[96] = {};
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%llx-%016llx%016llx-%llx", volume_serial,
                file_id_high, file_id_low, last_write_time);
  return text;
}

// static
std::optional<FileIdentity> FileIdentity::FromText(const std::wstring& text) {
  FileIdentity identity;
  wchar_t rest = L'\0';
  if (std::swscanf(text.c_str(), L"%llx-%16llx%16llx-%llx%lc", &identity.volume_serial,
                   &identity.file_id_high, &identity.file_id_low, &identity.last_write_time,
                   &rest) != 4) {
    return std::nullopt;
  }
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
  identity.volume_serial = id.VolumeSerialNumber;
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

}  // namespace installer_support
