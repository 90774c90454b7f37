#include "error_log.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "local_data_folder.h"

namespace {

constexpr wchar_t kLogName[] = L"\\tunora.log";
constexpr wchar_t kOldLogName[] = L"\\tunora.old.log";

// Moves a full log aside, so that the log's size stays bounded and the
// lines before are kept once.
void SetAsideIfFull(const std::wstring& log, const std::wstring& old_log) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &attributes)) return;
  const long long size =
      (static_cast<long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  if (size >= ErrorLog::kMaxBytes)
    MoveFileExW(log.c_str(), old_log.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// "2027-01-02T16:41:22.123Z 4242 <line>", with the line end Notepad expects.
std::string Entry(const char* line) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ %lu ", now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                GetCurrentProcessId());
  return prefix + std::string(line) + "\r\n";
}

}  // namespace

// static
void ErrorLog::Append(const char* line) {
  const std::wstring folder = LocalDataFolder();
  if (folder.empty()) return;
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring log = folder + kLogName;
  SetAsideIfFull(log, folder + kOldLogName);
  // Appended by one write: the lines of copies that fail at once stay whole.
  HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string entry = Entry(line);
  DWORD written = 0;
  WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  CloseHandle(file);
}
