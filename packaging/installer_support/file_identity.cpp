#include "file_identity.h"

#include <cwchar>

#include "scoped_handle.h"

namespace installer_support {

std::wstring FileIdentity::ToText() const {
  wchar_t text[64] = {};
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%lx-%llx-%llx", volume_serial, file_index,
                last_write_time);
  return text;
}

// static
std::optional<FileIdentity> FileIdentity::FromText(const std::wstring& text) {
  unsigned long serial = 0;
  unsigned long long index = 0;
  unsigned long long time = 0;
  wchar_t rest = L'\0';
  if (std::swscanf(text.c_str(), L"%lx-%llx-%llx%lc", &serial, &index, &time, &rest) != 3) {
    return std::nullopt;
  }
  return FileIdentity{serial, index, time};
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
      (static_cast<ULONGLONG>(information.ftLastWriteTime.dwHighDateTime) << 32) |
          information.ftLastWriteTime.dwLowDateTime};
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
