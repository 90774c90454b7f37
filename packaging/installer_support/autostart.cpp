#include "autostart.h"

#include <optional>
#include <vector>

#include "file_identity.h"

namespace installer_support {
namespace {

bool IsBlank(wchar_t character) { return character == L' ' || character == L'\t'; }

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A registry key, closed when it goes.
class ScopedKey {
 public:
  ScopedKey(const wchar_t* path, REGSAM access) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The value's command, expanded when it is REG_EXPAND_SZ; none when there
// is no such string value.
std::optional<std::wstring> ReadCommand(HKEY key, const std::wstring& name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring command(text.data());
  if (type == REG_EXPAND_SZ) {
    const DWORD length = ExpandEnvironmentStringsW(command.c_str(), nullptr, 0);
    std::vector<wchar_t> expanded(length + 1, L'\0');
    if (length == 0 || ExpandEnvironmentStringsW(command.c_str(), expanded.data(), length) == 0) {
      return std::nullopt;
    }
    command = expanded.data();
  }
  return command;
}

}  // namespace

std::wstring ProgramOfCommand(const std::wstring& command) {
  size_t start = 0;
  while (start < command.size() && IsBlank(command[start])) ++start;
  if (start < command.size() && command[start] == L'"') {
    const size_t end = command.find(L'"', start + 1);
    return command.substr(start + 1,
                          end == std::wstring::npos ? std::wstring::npos : end - start - 1);
  }
  size_t first_end = std::wstring::npos;
  for (size_t end = start; end <= command.size(); ++end) {
    if (end < command.size() && !IsBlank(command[end])) continue;
    if (end == start || IsBlank(command[end - 1])) continue;
    std::wstring candidate = command.substr(start, end - start);
    if (first_end == std::wstring::npos) first_end = end;
    if (IsFile(candidate)) return candidate;
  }
  return first_end == std::wstring::npos ? std::wstring()
                                         : command.substr(start, first_end - start);
}

AutostartRemoval RemoveAutostartOf(const std::wstring& value_name, const std::wstring& program,
                                   std::wstring* command) {
  const ScopedKey run(kRunKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (run.get() == nullptr) return AutostartRemoval::kNone;
  const std::optional<std::wstring> value = ReadCommand(run.get(), value_name);
  if (!value) return AutostartRemoval::kNone;
  if (command != nullptr) *command = *value;
  const std::optional<FileIdentity> started = IdentityOfPath(ProgramOfCommand(*value));
  const std::optional<FileIdentity> ours = IdentityOfPath(program);
  if (!started || !ours || *started != *ours) return AutostartRemoval::kOtherProgram;
  if (RegDeleteValueW(run.get(), value_name.c_str()) != ERROR_SUCCESS)
    return AutostartRemoval::kFailed;
  const ScopedKey approved(kStartupApprovedRunKey, KEY_SET_VALUE);
  if (approved.get() != nullptr) {
    const LSTATUS status = RegDeleteValueW(approved.get(), value_name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return AutostartRemoval::kFailed;
  }
  return AutostartRemoval::kRemoved;
}

}  // namespace installer_support
