/*
 * Appends timestamped UTF-8 lines to the run's log and words the details that go into them.
 * LogPathOfCommandLine finds the path in the raw command line, and Open takes such a path. Line
 * does nothing until Open has succeeded, so logging stays optional for a caller. The Describe
 * functions and HoldersOfFile keep no state and only return text, with failures of their own
 * lookups worded in that text or left out of it.
 */
#include "install_log.h"

#include <restartmanager.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "exit_codes.h"

namespace installer_support {
namespace {

// Converts in two calls, the first only to learn the size. Empty text returns early because
// WideCharToMultiByte treats a length of 0 as an error; a failed conversion gives an empty string.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
  }
  return utf8;
}

// Compares in any case, so "/log=" matches too. The length test comes first, so that the
// comparison never reads past the end of text.
bool StartsSwitch(const std::wstring& text, size_t position, const wchar_t* name) {
  const size_t length = std::wcslen(name);
  return text.size() >= position + length &&
         CompareStringOrdinal(text.c_str() + position, static_cast<int>(length), name,
                              static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Append access without general write access puts each write at the file's current end, so two
// processes do not overwrite each other's lines. An existing log is kept and continued.
bool InstallLog::Open(const std::wstring& path) {
  if (path.empty()) return false;
  // Shared for writing: an elevated copy of the run appends to it too.
  file_ = ScopedHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  return file_.valid();
}

void InstallLog::Line(const std::wstring& text) {
  if (!is_open()) return;
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  wchar_t stamp[64] = {};
  std::swprintf(stamp, sizeof(stamp) / sizeof(stamp[0]),
                L"[%lu] %04u-%02u-%02u %02u:%02u:%02u.%03u ", GetCurrentProcessId(), now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  // Stamp, text and line end go out in a single write, so that another process's line cannot land
  // between them.
  const std::string line = Utf8(stamp + text + L"\r\n");
  DWORD written = 0;
  // A line that cannot be written is lost; the run goes on.
  WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The text is kept in problem_ even when no log is open.
void InstallLog::Problem(const std::wstring& text) {
  problem_ = text;
  Line(text);
}

// The first match that starts an argument wins; without one the result is empty, which Open
// refuses. The scan starts at 1 because it looks at the character before the switch.
std::wstring LogPathOfCommandLine(const std::wstring& command_line) {
  for (size_t position = 1; position < command_line.size(); ++position) {
    if (!StartsSwitch(command_line, position, L"/LOG=")) continue;
    const size_t start = position + 5;
    // The whole switch quoted ("/LOG=C:\a b.log", as a caller quotes an
    // argument with spaces), or its value.
    const bool switch_quoted =
        command_line[position - 1] == L'"' && (position == 1 || command_line[position - 2] == L' ');
    if (!switch_quoted && command_line[position - 1] != L' ') continue;
    if (switch_quoted || (start < command_line.size() && command_line[start] == L'"')) {
      const size_t value_start = switch_quoted ? start : start + 1;
      const size_t end = command_line.find(L'"', value_start);
      return command_line.substr(
          value_start, end == std::wstring::npos ? std::wstring::npos : end - value_start);
    }
    // An unquoted value may hold spaces: it ends only at the next switch. From "setup.exe
    // /LOG=C:\a b.log /S" comes "C:\a b.log".
    size_t end = start;
    while (end < command_line.size() && !StartsSwitch(command_line, end, L" /") &&
           !StartsSwitch(command_line, end, L" _?=")) {
      ++end;
    }
    std::wstring path = command_line.substr(start, end - start);
    while (!path.empty() && path.back() == L' ') path.pop_back();
    return path;
  }
  return std::wstring();
}

std::wstring DescribeExitCode(DWORD code) {
  const ExitCodeEntry* const end = std::end(kExitCodes);
  const ExitCodeEntry* const entry = std::find_if(
      std::begin(kExitCodes), end, [code](const ExitCodeEntry& each) { return each.code == code; });
  if (entry == end) return std::to_wstring(code);
  return std::to_wstring(code) + L" " + entry->name + L" (" + entry->meaning + L")";
}

std::wstring DescribeError(DWORD error) {
  std::wstring text = L"error " + std::to_wstring(error);
  wchar_t* message = nullptr;
  // The system allocates the buffer, hence the cast and the LocalFree below. Inserts are ignored
  // because no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring said(message, length);
    while (!said.empty() && std::wcschr(L"\r\n .", said.back()) != nullptr) said.pop_back();
    if (!said.empty()) text += L": " + said;
  }
  if (message != nullptr) LocalFree(message);
  if (error == kLinkNotFollowed) {
    text += L" (a link, which is not followed, or an entry other than the one listed)";
  }
  return text;
}

std::wstring HoldersOfFile(const std::wstring& path) {
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD status = RmStartSession(&session, 0, key);
  if (status != ERROR_SUCCESS)
    return L"Restart Manager cannot say which process (error " + std::to_wstring(status) + L")";
  const wchar_t* files[] = {path.c_str()};
  status = RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr);
  std::vector<RM_PROCESS_INFO> processes;
  UINT needed = 0;
  UINT count = 0;
  DWORD reasons = 0;
  if (status == ERROR_SUCCESS) {
    // With room for no entries, this call only reports how many are needed; ERROR_MORE_DATA means
    // there are some to fetch.
    status = RmGetList(session, &needed, &count, nullptr, &reasons);
    if (status == ERROR_MORE_DATA) {
      processes.resize(needed);
      count = needed;
      status = RmGetList(session, &needed, &count, processes.data(), &reasons);
      // Fewer may come back than were asked for, as processes can end between the calls.
      processes.resize(count);
    }
  }
  // Ended before status is looked at, so that the session is closed on failure too.
  RmEndSession(session);
  if (status != ERROR_SUCCESS)
    return L"Restart Manager cannot say which process (error " + std::to_wstring(status) + L")";
  if (processes.empty()) return L"Restart Manager names no process";
  std::wstring holders = L"held by";
  for (const RM_PROCESS_INFO& process : processes) {
    holders += L" " + std::wstring(process.strAppName) + L" (process " +
               std::to_wstring(process.Process.dwProcessId) + L")";
  }
  return holders;
}

}  // namespace installer_support
