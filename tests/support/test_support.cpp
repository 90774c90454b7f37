/*
 * Runs test cases and gives them the means to start a host program, wait for it and inspect it.
 * RunTests picks a log path and puts it in the environment before the first case, so that
 * processes started later inherit it; a Recording remembers how long that log was and parses what
 * is appended afterwards. HostProcess starts the program suspended inside a job and ends it on
 * destruction, while its waits go through WaitUntil, which keeps this thread's messages moving.
 * Failures from the checks meet in one global counter, which decides the exit code and whether the
 * log is kept.
 */
#include "test_support.h"

// After windows.h, which it needs.
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "start_process.h"

namespace test {

namespace {

// Counts failed checks, not failed cases: RunTests compares the value before and after a case to
// tell whether that case passed.
int g_failures = 0;
const char* g_current_case = "";

// Flutter's stock Windows runner registers this class name, so other Flutter programs can own such
// windows too; the process id is what tells them apart.
constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemeValue[] = L"AppsUseLightTheme";

// Empty until RunTests fills it, so a Recording has to be made inside a running case, not as a
// global.
std::wstring g_log_path;

// Reads the quoted string that starts at text[position] (the opening quote),
// unescaping it; leaves position after the closing quote.
std::string ReadQuoted(const std::string& text, size_t& position) {
  std::string value;
  ++position;
  while (position < text.size() && text[position] != '"') {
    // The doubled backslash is tested before \x. So \\x41 gives a backslash followed by the text
    // x41, whereas \x41 gives the letter A.
    if (text[position] == '\\' && position + 1 < text.size() && text[position + 1] == '\\') {
      value += '\\';
      position += 2;
    } else if (text[position] == '\\' && position + 3 < text.size() && text[position + 1] == 'x') {
      value += static_cast<char>(std::strtoul(text.substr(position + 2, 2).c_str(), nullptr, 16));
      position += 4;
    } else {
      value += text[position++];
    }
  }
  // Steps over the closing quote. When the text ends without one, position lands one past
  // text.size(), so callers must compare it with the size before indexing.
  ++position;
  return value;
}

// Reads one value: a quoted string, a bracketed list kept raw, or a bare token.
std::string ReadValue(const std::string& text, size_t& position) {
  if (position < text.size() && text[position] == '"') return ReadQuoted(text, position);
  const size_t start = position;
  if (position < text.size() && text[position] == '[') {
    // Tracks whether the scan is inside a string, so that a bracket in an item does not end the
    // list: ["a]b"] comes back whole. Outside strings the first ] ends it, as nesting is not
    // counted.
    bool quoted = false;
    for (; position < text.size(); ++position) {
      if (text[position] == '\\' && quoted) {
        // Together with the loop's own step this passes over the escaped character, so an escaped
        // quote does not flip quoted.
        ++position;
      } else if (text[position] == '"') {
        quoted = !quoted;
      } else if (text[position] == ']' && !quoted) {
        ++position;
        break;
      }
    }
    return text.substr(start, position - start);
  }
  while (position < text.size() && text[position] != ' ') ++position;
  return text.substr(start, position - start);
}

Call ParseLine(const std::string& line) {
  // For example, "12 Open name="a b" flags=3 -> 0" gives pid 12, function Open, the arguments name
  // (a b) and flags (3), and result 0.
  Call call;
  size_t position = 0;
  call.pid = std::strtoul(line.c_str(), nullptr, 10);
  position = line.find(' ');
  if (position == std::string::npos) return call;
  ++position;
  const size_t name_end = line.find(' ', position);
  // When nothing follows the name, name_end is npos; the huge count then makes substr take the
  // rest of the line, and the loop below is skipped.
  call.function = line.substr(position, name_end - position);
  position = name_end;
  while (position != std::string::npos && position < line.size()) {
    while (position < line.size() && line[position] == ' ') ++position;
    // Tested before the search for =, because the result is free text that may itself hold an
    // equals sign. It takes the rest of the line, spaces included.
    if (line.compare(position, 3, "-> ") == 0) {
      call.result = line.substr(position + 3);
      break;
    }
    const size_t equals = line.find('=', position);
    if (equals == std::string::npos) break;
    const std::string key = line.substr(position, equals - position);
    position = equals + 1;
    // ReadValue moves position past the value, which is what carries the loop forward. A key that
    // occurs twice keeps its later value.
    call.arguments[key] = ReadValue(line, position);
  }
  return call;
}

std::string ReadFileFrom(const std::wstring& path, long long offset) {
  // Sharing read, write and delete lets other processes go on appending to the log while it is
  // open here.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  std::string content;
  // A file no longer than offset has nothing new and gives an empty string.
  if (size.QuadPart > offset) {
    content.resize(static_cast<size_t>(size.QuadPart - offset));
    LARGE_INTEGER start = {};
    start.QuadPart = offset;
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    // Cuts the buffer to what was really read, so that a short or failed read leaves no zero bytes
    // for the parser.
    content.resize(read);
  }
  CloseHandle(file);
  return content;
}

long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A log that does not exist yet counts as length 0, so a Recording made before the first call
  // starts at the beginning of the file.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

bool Check(bool condition, const char* file, int line, const char* format, ...) {
  if (condition) return true;
  ++g_failures;
  std::fprintf(stdout, "%s:%d: [%s] Test failed: ", file, line, g_current_case);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  std::fputc('\n', stdout);
  // Flushed at once, so that the message is not lost if the test process dies later in the case.
  std::fflush(stdout);
  return false;
}

int RunTests(int argc, char** argv, const std::vector<TestCase>& cases) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  g_log_path =
      std::wstring(temp) + L"tunora-test-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  // Process ids are reused, so an earlier run may have left a log under this same name.
  DeleteFileW(g_log_path.c_str());
  // Must come before the cases run: a child process gets its copy of the environment when it is
  // created.
  SetEnvironmentVariableW(L"TUNORA_STANDIN_LOG", g_log_path.c_str());

  int run = 0;
  for (const TestCase& test_case : cases) {
    // Without arguments each case is selected. Otherwise a case runs when its name equals one of
    // them exactly; cases run in the order of the table, and naming one twice still runs it once.
    bool selected = argc < 2;
    for (int index = 1; index < argc; ++index)
      selected |= std::strcmp(argv[index], test_case.name) == 0;
    if (!selected) continue;
    g_current_case = test_case.name;
    const int failures_before = g_failures;
    test_case.run();
    std::printf("%s: %s\n", test_case.name, g_failures == failures_before ? "passed" : "FAILED");
    std::fflush(stdout);
    ++run;
  }
  // A mistyped case name must not look like success, so it gets a code of its own, apart from 1
  // for failed checks.
  if (run == 0) {
    std::printf("no test case matched\n");
    return 2;
  }
  if (g_failures == 0)
    DeleteFileW(g_log_path.c_str());
  else
    std::printf("recorded calls kept in %s\n", Narrow(g_log_path).c_str());
  std::printf("%d case(s), %d failure(s)\n", run, g_failures);
  return g_failures == 0 ? 0 : 1;
}

std::string Narrow(const std::wstring& text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::string();
  // The first call only measures. As the length is passed explicitly, embedded null characters are
  // converted too and no terminator is counted, so size is exactly the length of the result.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

// Converts in the same two steps as Narrow, measuring first. Without MB_ERR_INVALID_CHARS,
// malformed UTF-8 does not make the call fail.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Printable(const std::string& bytes) {
  std::string out = "\"";
  // Must be unsigned: as a negative char, the byte 0xE9 would be widened and printed as ffffffe9
  // instead of e9.
  for (unsigned char byte : bytes) {
    // Quotes and backslashes are escaped as well as unprintable bytes, so ReadQuoted turns the
    // output back into the same bytes. A quote becomes \x22, a backslash \x5c.
    if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

const std::string& Call::operator[](const std::string& key) const {
  // Static, because the operator returns a reference. A lookup of an absent key thus leaves the
  // map unchanged and shows up readably in a failed comparison.
  static const std::string kMissing = "<missing>";
  auto found = arguments.find(key);
  return found == arguments.end() ? kMissing : found->second;
}

uintptr_t Handle(const std::string& value) {
  // Base 16 accepts the digits with or without 0x. Text that does not start as a number gives 0,
  // and so does the <missing> of an absent argument.
  return static_cast<uintptr_t>(std::strtoull(value.c_str(), nullptr, 16));
}

std::vector<std::string> ParseList(const std::string& value) {
  std::vector<std::string> items;
  if (value.size() < 2 || value.front() != '[') return items;
  size_t position = 1;
  // For ["a","b"], position 1 reads a and stops at the comma, 5 reads b, and the ] at 8 ends the
  // loop. An unquoted item ends it too, keeping the items before it.
  while (position < value.size() && value[position] == '"') {
    items.push_back(ReadQuoted(value, position));
    if (position < value.size() && value[position] == ',') ++position;
  }
  return items;
}

// The offset is the object's only state. Several recordings can therefore overlap on one log, each
// seeing the lines added since its own start.
Recording::Recording() : start_offset_(FileSize(LogPath())) {}

std::wstring Recording::LogPath() { return g_log_path; }

std::vector<Call> Recording::Calls() const {
  std::vector<Call> calls;
  // Reads the file afresh on each call, so a test can poll Calls() inside WaitUntil until an
  // expected line turns up.
  const std::string content = ReadFileFrom(LogPath(), start_offset_);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // A line still being written.
    calls.push_back(ParseLine(content.substr(start, end - start)));
    start = end + 1;
  }
  return calls;
}

// static
void Recording::Note(unsigned long pid, const std::string& event) {
  // With FILE_APPEND_DATA and no general write access, each write goes to the end of the file as
  // it is at that moment, even while other processes append.
  HANDLE log = CreateFileW(LogPath().c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  // One write, as the stand-ins do, so that lines never interleave.
  const std::string line = std::to_string(pid) + " " + event + "\n";
  DWORD written = 0;
  WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(log);
}

std::vector<Call> Recording::CallsOf(unsigned long pid,
                                     const std::vector<std::string>& functions) const {
  std::vector<Call> selected;
  // Calls() returns a fresh vector that lives as long as the loop, so its elements can be moved
  // out rather than copied.
  for (Call& call : Calls()) {
    if (call.pid != pid) continue;
    // An empty list of functions means no filter: each call of the process is wanted.
    bool wanted = functions.empty();
    for (const std::string& function : functions) wanted |= call.function == function;
    if (wanted) selected.push_back(std::move(call));
  }
  return selected;
}

std::vector<std::string> Functions(const std::vector<Call>& calls) {
  std::vector<std::string> names;
  for (const Call& call : calls) names.push_back(call.function);
  return names;
}

bool CheckSequence(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                   const char* file, int line, const char* what) {
  if (expected == actual) return true;
  std::string report;
  const size_t rows = expected.size() > actual.size() ? expected.size() : actual.size();
  for (size_t row = 0; row < rows; ++row) {
    // The shorter sequence is filled up with "-". The conditional yields a temporary string here,
    // and binding it to a const reference keeps it alive for the whole iteration.
    const std::string& wanted = row < expected.size() ? expected[row] : std::string("-");
    const std::string& got = row < actual.size() ? actual[row] : std::string("-");
    // Differing rows are marked with *. The left column is padded to 52 characters: a name of 20
    // gets 32 spaces, while one of 52 or more gets a single space.
    report += (wanted == got ? "    " : "  * ") + wanted +
              std::string(wanted.size() < 52 ? 52 - wanted.size() : 1, ' ') + got + "\n";
  }
  // The whole comparison counts as one failure, however many rows differ; Check returns false,
  // which is passed on.
  return Check(false, file, line, "%s: sequence differs (expected | actual):\n%s", what,
               report.c_str());
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<std::wstring, std::wstring>> settings) {
  for (const auto& [name, value] : settings) {
    // A Windows environment variable holds at most 32767 characters, so with its terminator the
    // longest one fits.
    wchar_t old_value[32768];
    const DWORD length = GetEnvironmentVariableW(name.c_str(), old_value, 32768);
    existed_.push_back(length > 0 && length < 32768);
    // saved_ and existed_ grow together, one entry for each setting; the destructor pairs them by
    // index.
    saved_.emplace_back(name, existed_.back() ? std::wstring(old_value, length) : std::wstring());
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // A null value removes the variable, whereas an empty string would ask for it to be set, so
  // existed_ decides which of the two is passed.
  for (size_t index = 0; index < saved_.size(); ++index) {
    SetEnvironmentVariableW(saved_[index].first.c_str(),
                            existed_[index] ? saved_[index].second.c_str() : nullptr);
  }
}

void SetThemePreference(ThemePreference preference) {
  // Removed first whatever is asked for, so that no value or type from an earlier preference
  // remains. For kMissing this is the whole job, and the key itself stays.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue);
  if (preference == ThemePreference::kKeyAbsent) {
    // RegDeleteKeyW refuses a key that has subkeys, so this works only on one without them.
    RegDeleteKeyW(HKEY_CURRENT_USER, kThemeKey);
    return;
  }
  if (preference == ThemePreference::kMissing) return;
  HKEY key;
  // Opens the key, or creates it again if an earlier kKeyAbsent removed it.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    ok(false, "cannot create the theme key");
    return;
  }
  if (preference == ThemePreference::kWrongType) {
    // The right name with the wrong type: a string where the other preferences store a DWORD.
    // sizeof counts bytes and includes the terminator, as REG_SZ data should.
    const wchar_t text[] = L"0";
    RegSetValueExW(key, kThemeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  } else {
    const DWORD light = preference == ThemePreference::kLight ? 1 : 0;
    RegSetValueExW(key, kThemeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light),
                   sizeof light);
  }
  RegCloseKey(key);
}

void PumpMessages() {
  MSG message;
  // The null window takes in messages for any window of this thread and those posted to the thread
  // itself. Peeking also lets messages sent from other threads be delivered.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void SuspendThreadsOf(DWORD pid, bool suspend) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // A thread snapshot covers the whole system whatever process id it is given, so the filtering
    // has to be done here.
    if (entry.th32OwnerProcessID != pid) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    // The thread may have ended since the snapshot was taken.
    if (thread == nullptr) continue;
    if (suspend) {
      // Windows counts suspensions for each thread, so every call with suspend true needs a
      // matching one with false before the threads run again.
      SuspendThread(thread);
    } else {
      ResumeThread(thread);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
}

bool WaitUntil(const std::function<bool()>& predicate, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    PumpMessages();
    // Tested before the deadline, so the predicate is tried at least once even with a timeout of
    // 0, and once more after the last sleep.
    if (predicate()) return true;
    if (GetTickCount64() >= deadline) return false;
    // Sleeps for at most 10 ms, less if a message arrives. The short limit is needed because an
    // exited process or a new log line sends this thread no message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

std::wstring ExecutableDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  // Drops the last backslash along with the file name, so callers add their own: C:\t\suite.exe
  // gives C:\t.
  return directory.substr(0, directory.find_last_of(L'\\'));
}

std::wstring HostPath() { return ExecutableDirectory() + L"\\tunora.exe"; }

bool HostMutexExists() {
  // Opens rather than creates, so that asking does not bring the mutex into being.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"TunoraMutex");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

std::vector<std::string> ArgumentsOf(const std::string& command_line) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(Widen(command_line).c_str(), &count);
  if (split == nullptr) return arguments;
  // Starts at 1 to leave out the program name.
  for (int index = 1; index < count; ++index) arguments.push_back(Narrow(split[index]));
  // The pointer array and the strings share one allocation, so a single LocalFree releases both.
  LocalFree(split);
  return arguments;
}

std::vector<std::vector<std::string>> HandedOverArguments(const std::vector<Call>& calls) {
  // Gets one entry per recorded hand-over, so a launch without arguments appears as an empty list
  // instead of being left out.
  std::vector<std::vector<std::string>> handed_over;
  for (const Call& call : calls) {
    if (call.function == "ApplicationReceivedCommandLine")
      handed_over.push_back(ArgumentsOf(call["command_line"]));
  }
  return handed_over;
}

std::vector<HWND> HostWindows(DWORD pid) {
  // A lambda can serve as a Windows callback only if it captures nothing, so the wanted pid and
  // the results travel through the LPARAM in this struct.
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search = {pid, {}};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* search = reinterpret_cast<Search*>(parameter);
        wchar_t class_name[64];
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (GetClassNameW(window, class_name, 64) != 0 &&
            wcscmp(class_name, kHostWindowClass) == 0 &&
            (search->pid == 0 || owner == search->pid)) {
          search->found.push_back(window);
        }
        // TRUE asks for the next window; FALSE would stop the search at this one.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindHostWindow(DWORD pid) {
  const std::vector<HWND> windows = HostWindows(pid);
  return windows.empty() ? nullptr : windows.front();
}

HostCopy::HostCopy(const std::wstring& left_out) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test programs that run side by side apart. Within one process the name is
  // always the same, so only one HostCopy should exist at a time.
  folder_ = std::wstring(temp) + L"tunora-copy-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder_.c_str(), nullptr);
  const std::wstring source = ExecutableDirectory() + L"\\";
  for (const wchar_t* pattern : {L"tunora.exe", L"*.dll"}) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((source + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      // Compared without regard to case, as Windows treats file names.
      if (_wcsicmp(found.cFileName, left_out.c_str()) == 0) continue;
      const std::wstring target = folder_ + L"\\" + found.cFileName;
      // Only files that were really copied are noted, and the destructor deletes exactly those.
      if (CopyFileW((source + found.cFileName).c_str(), target.c_str(), FALSE))
        copies_.push_back(target);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The executable alone is not enough: at least one library must have come along.
  ok(copies_.size() > 1, "copied only %zu files", copies_.size());
}

HostCopy::~HostCopy() {
  // RemoveDirectoryW removes only an empty folder, so the files have to go first.
  for (const std::wstring& copy : copies_) DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder_.c_str());
}

HostProcess::HostProcess(const std::wstring& arguments, const LaunchOptions& options) {
  job_ = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // Closing the last handle to the job ends the processes still in it, so children of the host do
  // not outlive the test, even if the test itself crashes.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  const std::wstring executable = options.executable.empty() ? HostPath() : options.executable;
  const std::wstring directory = options.working_directory.empty()
                                     ? executable.substr(0, executable.find_last_of(L'\\'))
                                     : options.working_directory;
  // The quotes keep a path with spaces together as one argument. The string is not const because
  // CreateProcessW may write to the command line buffer.
  std::wstring command_line = L"\"" + executable + L"\"";
  if (!arguments.empty()) command_line += L" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE output = nullptr;
  if (!options.output_path.empty()) {
    // The TRUE makes the handle inheritable. The start below also allows inheritance only when
    // there is an output file; the child needs both to use the handle.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    output = CreateFileW(options.output_path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION information = {};
  // A test that counts Wine's refusals itself sees each one.
  const BOOL started = StartProcess(executable.c_str(), command_line.data(), output != nullptr,
                                    CREATE_SUSPENDED | options.creation_flags, directory.c_str(),
                                    &startup, &information, !options.refusal_allowed);
  // Read before CloseHandle, which could replace the error.
  const DWORD error = GetLastError();
  // The child has its own inherited handle by now, so this one is no longer needed.
  if (output != nullptr) CloseHandle(output);
  if (!started) {
    // process_ stays null, so started() is false and the waiting methods return at once. The job
    // handle is still closed by the destructor.
    start_error_ = error;
    ok(options.refusal_allowed, "cannot start %s: error %lu", Narrow(executable).c_str(), error);
    return;
  }
  // Done while the process is still suspended: once running, it could start a child before joining
  // the job, and that child would stay outside it.
  AssignProcessToJobObject(job_, information.hProcess);
  suspended_thread_ = information.hThread;
  // If the caller asked for CREATE_SUSPENDED, the thread handle is kept until Resume() or
  // Terminate().
  if ((options.creation_flags & CREATE_SUSPENDED) == 0) Resume();
  process_ = information.hProcess;
  pid_ = information.dwProcessId;
}

// The handles are taken out of other and replaced by null. Otherwise its destructor would
// terminate the process that now belongs to this object.
HostProcess::HostProcess(HostProcess&& other) noexcept
    : job_(std::exchange(other.job_, nullptr)),
      process_(std::exchange(other.process_, nullptr)),
      suspended_thread_(std::exchange(other.suspended_thread_, nullptr)),
      pid_(other.pid_),
      start_error_(other.start_error_) {}

HostProcess::~HostProcess() {
  // Ends the host itself and waits for it; closing the job afterwards takes care of processes it
  // started that are still running.
  Terminate();
  if (job_ != nullptr) CloseHandle(job_);
}

void HostProcess::Resume() {
  // Makes a second call harmless, which Terminate() relies on because it calls Resume() every
  // time.
  if (suspended_thread_ == nullptr) return;
  ResumeThread(suspended_thread_);
  CloseHandle(suspended_thread_);
  suspended_thread_ = nullptr;
}

void HostProcess::Terminate() {
  Resume();
  if (process_ == nullptr) return;
  // A process that has already ended is left alone and is not waited for.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 0xDEAD);
    // TerminateProcess returns before the process is fully gone, so this waits, up to 5 seconds,
    // for its files and windows to be released.
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
  // From here on WaitForExit() answers STILL_ACTIVE and LifetimeMs() 0, so a test has to ask for
  // them before terminating.
  process_ = nullptr;
}

ULONGLONG HostProcess::LifetimeMs() const {
  FILETIME creation, exit, kernel, user;
  // The exit time is meaningful only after the process has ended, hence the wait of 0 ms first.
  if (process_ == nullptr || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0 ||
      !GetProcessTimes(process_, &creation, &exit, &kernel, &user)) {
    return 0;
  }
  // Joins the two 32-bit halves into one number that can be subtracted. A difference of 25000000
  // units, divided by 10000, is 2500 ms.
  const ULARGE_INTEGER start = {{creation.dwLowDateTime, creation.dwHighDateTime}};
  const ULARGE_INTEGER end = {{exit.dwLowDateTime, exit.dwHighDateTime}};
  // FILETIME counts 100 ns units.
  return (end.QuadPart - start.QuadPart) / 10000;
}

DWORD HostProcess::WaitForExit(DWORD timeout_ms) {
  if (process_ == nullptr) return STILL_ACTIVE;
  DWORD exit_code = STILL_ACTIVE;
  // Waits through WaitUntil rather than in one blocking call, so that a host sending messages to
  // this thread's windows is not held up. The result is not needed: after a timeout the exit code
  // below is still STILL_ACTIVE.
  WaitUntil([&] { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }, timeout_ms);
  GetExitCodeProcess(process_, &exit_code);
  return exit_code;
}

HWND HostProcess::WaitForWindow(DWORD timeout_ms) {
  HWND window = nullptr;
  WaitUntil(
      [&] {
        // Looked up anew on each round, since the window may not exist yet or may have been
        // replaced.
        window = FindHostWindow(pid_);
        return window != nullptr && GetWindow(window, GW_CHILD) != nullptr;
      },
      timeout_ms);
  // Checked again because after a timeout window may hold one that has no child yet, which must
  // not be returned.
  return window != nullptr && GetWindow(window, GW_CHILD) != nullptr ? window : nullptr;
}

WindowState ReadWindowState(HWND window) {
  WindowState state;
  state.exists = IsWindow(window) != FALSE;
  // The remaining members keep their defaults, so a vanished window reads as hidden, with empty
  // rectangles and texts.
  if (!state.exists) return state;
  state.visible = IsWindowVisible(window) != FALSE;
  state.minimized = IsIconic(window) != FALSE;
  state.maximized = IsZoomed(window) != FALSE;
  state.foreground = GetForegroundWindow() == window;
  state.style = GetWindowLongPtrW(window, GWL_STYLE);
  state.extended_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  GetWindowRect(window, &state.window_rect);
  GetClientRect(window, &state.client_rect);
  wchar_t text[256];
  // The returned length, not the terminator, sets the size, so a failed call gives an empty
  // string. Longer titles are cut at 255 characters. The buffer is then used again for the class
  // name.
  state.title.assign(text, static_cast<size_t>(GetWindowTextW(window, text, 256)));
  state.class_name.assign(text, static_cast<size_t>(GetClassNameW(window, text, 256)));
  return state;
}

bool HandOffLockHeld() {
  HANDLE lock = CreateMutexW(nullptr, FALSE, kHandOffLockName);
  // A timeout of 0 only probes. Ask from a thread that does not own the lock, because a mutex lets
  // its owner in again.
  const DWORD wait = WaitForSingleObject(lock, 0);
  // A successful probe has taken the mutex and must give it back, or the test would block the
  // launches itself. WAIT_ABANDONED also grants ownership: the last holder ended without releasing
  // it.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(lock);
  CloseHandle(lock);
  return wait == WAIT_TIMEOUT;
}

HANDLE CreateAnotherAccountsMutex(const wchar_t* name) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  PSID system = nullptr;
  PSID everyone = nullptr;
  AllocateAndInitializeSid(&nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                           &system);
  AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  // An ACL must be aligned to a DWORD, which a plain byte array does not promise. The single entry
  // added below fits easily in 256 bytes.
  alignas(DWORD) BYTE acl_bytes[256];
  auto* acl = reinterpret_cast<ACL*>(acl_bytes);
  InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, everyone);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // The descriptor stores pointers to the SID and the ACL, not copies, so both must last until
  // CreateMutexW has run; the SIDs are freed only after that.
  SetSecurityDescriptorOwner(&descriptor, system, FALSE);
  SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  // TRUE makes the calling thread the first owner, so others wait until it releases the mutex. The
  // caller also has to close the returned handle.
  HANDLE mutex = CreateMutexW(&attributes, TRUE, name);
  FreeSid(system);
  FreeSid(everyone);
  return mutex;
}

}  // namespace test
