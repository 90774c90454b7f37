// The installers' process work (packaging/installer_support), called
// directly, against real processes, windows and files. Children are copies
// of this program started with --child <behaviour> [file]; each ends on its
// own after kChildLifetimeMs at the latest, and with the test's job.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "autostart.h"
#include "access_control.h"
#include "bounded_run.h"
#include "file_checks.h"
#include "file_identity.h"
#include "install_destination.h"
#include "install_hold.h"
#include "install_log.h"
#include "native_machine.h"
#include "removal_after_exit.h"
#include "run_lock.h"
#include "running_copies.h"
#include "setup_switches.h"
#include "start_as_user.h"
#include "test_support.h"

namespace {

using installer_support::AsideFiles;
using installer_support::AutostartRemoval;
using installer_support::FileIdentity;
using installer_support::IdentityOfPath;
using installer_support::RemovalResult;
using installer_support::RunningCopies;

constexpr DWORD kChildLifetimeMs = 60000;
// How long a "lingers" child runs: long enough to be looked for after a
// hold is taken.
constexpr DWORD kLingerMs = 100;
// Short, so that a case with a window that does not answer takes
// milliseconds; the installers use RunningCopies' own.
constexpr DWORD kTestMessageTimeoutMs = 300;
constexpr wchar_t kChildClass[] = L"InstallerSupportTestChild";

// --- The children ----------------------------------------------------------

// A message bound that a child's late answer to WM_QUERYENDSESSION
// exceeds, by half of it: the answer then comes within the bound of a
// message sent right after the first one's had passed.
constexpr DWORD kLateAnswerBoundMs = 1000;
constexpr DWORD kLateAnswerMs = kLateAnswerBoundMs * 3 / 2;
// Sent to a child's window: it answers how many WM_ENDSESSION it received.
constexpr UINT kEndingsReceivedMessage = WM_APP + 1;

// What a child's window answers to the session-end messages.
bool child_refuses = false;
bool child_answers_late = false;
LRESULT child_endings_received = 0;

LRESULT CALLBACK ChildWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      if (child_answers_late) Sleep(kLateAnswerMs);
      return child_refuses ? FALSE : TRUE;
    case WM_ENDSESSION:
      ++child_endings_received;
      if (wparam != FALSE && !child_answers_late) PostQuitMessage(0);
      return 0;
    case kEndingsReceivedMessage:
      return child_endings_received;
    case WM_CLOSE:
      // Kept on close, as an application living in the tray keeps it.
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND CreateChildWindow() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = ChildWindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kChildClass;
  RegisterClassW(&window_class);
  return CreateWindowW(kChildClass, L"Tunora", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                       nullptr, window_class.hInstance, nullptr);
}

int CopyAtInstance(const wchar_t* file, const wchar_t* copy) {
  HANDLE mutex = nullptr;
  const ULONGLONG deadline = GetTickCount64() + kChildLifetimeMs;
  // Looked for often: a run holds it for as long as it writes files.
  while (mutex == nullptr && GetTickCount64() < deadline) {
    mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                       installer_support::InstallHold::kInstanceMutexName);
    if (mutex == nullptr) Sleep(1);
  }
  if (mutex == nullptr) {
    std::printf("no run took the instance mutex\n");
    return 1;
  }
  const DWORD wait = WaitForSingleObject(mutex, kChildLifetimeMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    std::printf("the instance mutex was not had: wait %#lx\n", wait);
    return 2;
  }
  const bool copied = CopyFileW(file, copy, FALSE) != FALSE;
  const DWORD error = GetLastError();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  if (!copied) std::printf("copying %ls on having the mutex: error %lu\n", file, error);
  return copied ? 0 : 3;
}

// behaviour: "ends" (ends on the session-end messages), "refuses" (refuses
// them and keeps running), "answers-late" (agrees to WM_QUERYENDSESSION
// kLateAnswerMs after it came, counts the WM_ENDSESSION it gets, and keeps
// running), "hangs" (its window's thread never takes a message), "holds"
// (opens file without sharing and, given a marker file, creates that once
// it does; the packaging tests use it too), "holds_once_gone" (the same,
// once the file named after the marker is gone: a run that has checked the
// files is removing them), "exits" (ends at once), "copies-at-instance"
// (for the packaging tests: waits until a run holds the host's instance
// mutex, then for the mutex, as a launch does, and copies file to marker
// the moment it has it: 0 copied, 1 no run took the mutex, 2 it was not
// had, 3 the copy failed), "replaces" (replaces the install in the folder
// file with its staged files, "~new", moving the earlier ones aside into
// "~earlier", as an update does; ends with the error, 0 none), "hangs-holding"
// (starts a "holds" child of file and marker, and hangs, as an uninstaller
// waiting for a hung program it started would).
int RunChild(const char* behaviour, const wchar_t* file, const wchar_t* marker,
             const wchar_t* gone) {
  if (std::strcmp(behaviour, "exits") == 0) return 0;
  if (std::strcmp(behaviour, "lingers") == 0) {
    Sleep(kLingerMs);
    return 0;
  }
  if (std::strcmp(behaviour, "replaces") == 0) {
    const std::wstring folder = file;
    return static_cast<int>(installer_support::ReplaceWithStaged(folder + L"\\~new", folder,
                                                                 folder + L"\\~earlier", true,
                                                                 std::nullopt, nullptr)
                                .failure.error);
  }
  if (std::strcmp(behaviour, "copies-at-instance") == 0) return CopyAtInstance(file, marker);
  if (std::strcmp(behaviour, "hangs-holding") == 0) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line =
        L"\"" + std::wstring(self) + L"\" --child holds \"" + file + L"\" \"" + marker + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION holder = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &holder)) {
      return 1;
    }
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    Sleep(kChildLifetimeMs);
    return 0;
  }
  if (std::strcmp(behaviour, "holds_once_gone") == 0) {
    // As fast as it can: the removal goes on meanwhile.
    const ULONGLONG deadline = GetTickCount64() + kChildLifetimeMs;
    while (GetFileAttributesW(gone) != INVALID_FILE_ATTRIBUTES) {
      if (GetTickCount64() > deadline) return 1;
    }
    behaviour = "holds";
  }
  if (std::strcmp(behaviour, "holds") == 0) {
    // Again while the test has it open to see whether it is held yet.
    HANDLE held = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && held == INVALID_HANDLE_VALUE; ++attempt) {
      if (attempt > 0) Sleep(50);
      held = CreateFileW(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (held == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) return 1;
    }
    if (held == INVALID_HANDLE_VALUE) return 1;
    if (*marker != L'\0') {
      CloseHandle(CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    Sleep(kChildLifetimeMs);
    return 0;
  }
  child_refuses = std::strcmp(behaviour, "refuses") == 0;
  child_answers_late = std::strcmp(behaviour, "answers-late") == 0;
  if (CreateChildWindow() == nullptr) return 1;
  if (std::strcmp(behaviour, "hangs") == 0) {
    Sleep(kChildLifetimeMs);
    return 0;
  }
  SetTimer(nullptr, 0, kChildLifetimeMs, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    DispatchMessageW(&message);
  }
  return 0;
}

// --- Helpers of the test ---------------------------------------------------

std::wstring ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring CurrentDirectory() {
  wchar_t path[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, path);
  return path;
}

// The processes of the session, as one snapshot lists them.
std::vector<PROCESSENTRY32W> RunningProcesses() {
  std::vector<PROCESSENTRY32W> processes;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    processes.push_back(entry);
  }
  CloseHandle(snapshot);
  return processes;
}

std::wstring TemporaryFolder() {
  wchar_t path[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, path);
  return path;
}

// A folder of the test's own, with a name long enough to have a short form
// of another spelling, removed with what is in it when the object goes.
class TestFolder {
 public:
  explicit TestFolder(const std::wstring& name)
      : path_(TemporaryFolder() + L"installer support " + name) {
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TestFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::wstring& path() const { return path_; }

  // A copy of this program in the folder.
  std::wstring CopyOfThisProgram(const std::wstring& name) {
    const std::wstring copy = path_ + L"\\" + name;
    const bool copied = CopyFileW(ThisProgram().c_str(), copy.c_str(), FALSE) != FALSE;
    const DWORD error = GetLastError();
    ok(copied, "copying this program: error %lu", error);
    files_.push_back(copy);
    return copy;
  }

  std::wstring WriteFile(const std::wstring& name, const char* contents) {
    const std::wstring path = path_ + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, contents, static_cast<DWORD>(std::strlen(contents)), &written, nullptr);
    CloseHandle(file);
    files_.push_back(path);
    return path;
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// A child started by the given spelling of its program's path; ended with
// the object.
class Child {
 public:
  Child(const std::wstring& program, const std::wstring& behaviour,
        const std::wstring& file = L"") {
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    std::wstring command_line = L"\"" + program + L"\" --child " + behaviour;
    if (!file.empty()) command_line += L" \"" + file + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const bool started =
        CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                       CREATE_SUSPENDED, nullptr, nullptr, &startup, &process) != FALSE;
    const DWORD error = GetLastError();
    if (!ok(started, "starting %ls: error %lu", program.c_str(), error)) return;
    AssignProcessToJobObject(job_, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = process.dwProcessId;
  }
  ~Child() {
    if (process_ != nullptr) CloseHandle(process_);
    CloseHandle(job_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  DWORD pid() const { return pid_; }
  DWORD ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (process_ != nullptr) GetExitCodeProcess(process_, &code);
    return code;
  }
  bool HasEnded(DWORD timeout_ms = 0) const {
    return process_ != nullptr && WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0;
  }
  // Once its window is up.
  bool WaitForWindow() const {
    return test::WaitUntil([this] { return Window() != nullptr; });
  }
  HWND Window() const {
    for (HWND window = FindWindowExW(nullptr, nullptr, kChildClass, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, kChildClass, nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == pid_) return window;
    }
    return nullptr;
  }

 private:
  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

std::wstring ShortPath(const std::wstring& path) {
  wchar_t short_path[MAX_PATH] = {};
  GetShortPathNameW(path.c_str(), short_path, MAX_PATH);
  return short_path;
}

std::wstring Uppercase(std::wstring path) {
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// Runs a command line and waits for it; false where it could not be run, or
// did not succeed.
bool RunCommand(std::wstring command_line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  DWORD exit_code = 1;
  if (WaitForSingleObject(process.hProcess, test::kWaitMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exit_code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exit_code == 0;
}

// Runs a command of the host system through Wine's start.exe and waits for
// it.
bool RunUnixCommand(const std::wstring& command) {
  return RunCommand(L"start.exe /wait /unix " + command);
}

// The host system's path of a Windows path, under Wine; empty elsewhere.
std::wstring UnixPathOf(const std::wstring& path) {
  using UnixFileName = char* (*)(const wchar_t*);
  const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return L"";
  char* unix_path = unix_file_name(path.c_str());
  if (unix_path == nullptr) return L"";
  std::wstring wide = test::Widen(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return wide;
}

// A drive letter mapped onto folder for the object's life: under Wine a
// link among the prefix's drives (dosdevices), as winecfg makes one;
// elsewhere a subst mapping.
class MappedDrive {
 public:
  explicit MappedDrive(const std::wstring& folder) {
    const std::wstring drives = UnixPathOf(L"C:\\");
    for (wchar_t letter = L't'; letter <= L'y'; ++letter) {
      const std::wstring drive = std::wstring(1, letter) + L":";
      if (GetDriveTypeW((drive + L"\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
      if (drives.empty()) {
        if (DefineDosDeviceW(0, drive.c_str(), folder.c_str())) drive_ = drive;
      } else {
        // ".../dosdevices/c:/" names the folder of the drive links.
        link_ = drives.substr(0, drives.rfind(L"c:")) + drive;
        if (RunUnixCommand(L"/bin/ln -s \"" + UnixPathOf(folder) + L"\" \"" + link_ + L"\"")) {
          drive_ = drive;
        }
      }
      return;
    }
  }
  ~MappedDrive() {
    if (drive_.empty()) return;
    if (link_.empty()) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
    } else {
      RunUnixCommand(L"/bin/rm \"" + link_ + L"\"");
    }
  }
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;

  const std::wstring& drive() const { return drive_; }

 private:
  std::wstring drive_;
  std::wstring link_;
};

// A folder that leads to another, for the object's life: a junction; under
// Wine, which makes none, a link on the host's file system, which Wine shows
// as a folder.
class FolderLink {
 public:
  FolderLink(const std::wstring& path, const std::wstring& target) : path_(path) {
    const std::wstring unix_target = UnixPathOf(target);
    made_ = unix_target.empty()
                ? RunCommand(L"cmd.exe /c mklink /J \"" + path + L"\" \"" + target + L"\"")
                : RunUnixCommand(L"/bin/ln -sfn \"" + unix_target + L"\" \"" + UnixPathOf(path) +
                                 L"\"");
  }
  ~FolderLink() {
    if (!made_) return;
    const std::wstring unix_path = UnixPathOf(path_);
    if (unix_path.empty()) {
      RemoveDirectoryW(path_.c_str());
    } else {
      RunUnixCommand(L"/bin/rm \"" + unix_path + L"\"");
    }
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

  bool made() const { return made_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool made_ = false;
};

std::vector<DWORD> FoundCopies(const std::wstring& image) {
  RunningCopies copies({*IdentityOfPath(image)});
  copies.Find();
  return copies.ProcessIds();
}

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
  for (DWORD each : ids) {
    if (each == id) return true;
  }
  return false;
}

// --- The cases -------------------------------------------------------------

// A process runs the image however its path was spelled when it was
// started, and a copy of the same program elsewhere is another program.
void IdentityBySpelling() {
  TestFolder folder(L"identity");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora program.exe");
  const std::wstring image = folder.path() + L"\\tunora program.exe";
  MappedDrive mapped(folder.path());
  ok(!mapped.drive().empty(), "no drive letter could be mapped onto %ls: error %lu",
     folder.path().c_str(), GetLastError());
  const FolderLink link(folder.path() + L" link", folder.path());
  ok(link.made(), "no link could be made onto %ls", folder.path().c_str());
  const struct {
    const wchar_t* spelling;
    std::wstring path;
  } spellings[] = {
      {L"long", image},
      {L"short (8.3)", ShortPath(image)},
      {L"another drive letter", mapped.drive() + L"\\tunora program.exe"},
      {L"a junction onto its folder", link.path() + L"\\tunora program.exe"},
      {L"another case", Uppercase(image)},
      {L"\\\\?\\ prefix", L"\\\\?\\" + image},
  };
  // The system may take a new drive letter in a moment after it was defined
  // (Wine looks at its drives again once a second, and then names files by
  // the new letter), so each comparison may be made again, within a bound.
  for (const auto& row : spellings) {
    ok(row.path != image || std::wcscmp(row.spelling, L"long") == 0,
       "%ls: the spelling is the long path itself", row.spelling);
    std::optional<FileIdentity> identity;
    std::optional<FileIdentity> expected;
    const bool same = test::WaitUntil([&] {
      identity = IdentityOfPath(row.path);
      expected = IdentityOfPath(image);
      return identity && identity == expected;
    });
    ok(same, "%ls (%ls): %ls, not the same file as %ls", row.spelling, row.path.c_str(),
       identity ? identity->ToText().c_str() : L"no identity",
       expected ? expected->ToText().c_str() : L"no identity");
    ok(installer_support::SameFile(row.path, image), "%ls: SameFile says another file",
       row.spelling);
    Child child(row.path, L"ends");
    ok(child.WaitForWindow(), "%ls: the child's window did not come up", row.spelling);
    ok(test::WaitUntil([&] { return Contains(FoundCopies(image), child.pid()); }),
       "%ls (%ls): the copy started so was not found", row.spelling, row.path.c_str());
  }

  const std::wstring elsewhere = folder.CopyOfThisProgram(L"another tunora program.exe");
  ok(*IdentityOfPath(elsewhere) != *IdentityOfPath(image),
     "a copy in another file has the same identity");
  ok(!installer_support::SameFile(elsewhere, image), "SameFile takes a copy for the file");
  ok(!installer_support::SameFile(folder.path() + L"\\absent.exe", folder.path() + L"\\absent.exe"),
     "SameFile takes a file that is not there for itself");
  ok(installer_support::SameFile(mapped.drive() + L"\\", folder.path()) || test::WaitUntil([&] {
       return installer_support::SameFile(mapped.drive() + L"\\", folder.path());
     }),
     "SameFile: the mapped drive's root is not the folder");
  Child other(elsewhere, L"ends");
  ok(other.WaitForWindow(), "the other copy's window did not come up");
  ok(!Contains(FoundCopies(image), other.pid()), "a copy of the program elsewhere was found");
}

// Which parts of an identity tell two files apart: the file id (both
// halves) and the time of the last write do; the final path does only
// where it differs in more than case, as the file system ignores case.
void IdentityComparison() {
  const FileIdentity recorded = {L"\\\\?\\C:\\Program Files\\Tunora\\tunora.exe", 0x1, 0xa80255,
                                 0x1dd8d15};
  const auto with = [&recorded](void (*change)(FileIdentity&)) {
    FileIdentity changed = recorded;
    change(changed);
    return changed;
  };
  const struct {
    const wchar_t* what;
    FileIdentity other;
    bool same;
  } rows[] = {
      {L"the path in another case", with([](FileIdentity& id) {
         id.final_path = L"\\\\?\\c:\\PROGRAM FILES\\tunora\\Tunora.EXE";
       }),
       true},
      {L"another path", with([](FileIdentity& id) { id.final_path += L".old"; }), false},
      {L"another file id (low half)", with([](FileIdentity& id) { id.file_id_low += 1; }), false},
      {L"another file id (high half)", with([](FileIdentity& id) { id.file_id_high += 1; }), false},
      {L"another last write", with([](FileIdentity& id) { id.last_write_time += 1; }), false},
  };
  for (const auto& row : rows) {
    ok((recorded == row.other) == row.same, "%ls: %ls and %ls compare %s", row.what,
       recorded.ToText().c_str(), row.other.ToText().c_str(), row.same ? "unequal" : "equal");
  }

  // Another file renamed over the name, its last write set to the recorded
  // one's: the same path and time, yet another file.
  TestFolder folder(L"identity comparison");
  const std::wstring path = folder.WriteFile(L"uninstall.exe", "recorded");
  const std::wstring other = folder.WriteFile(L"other.exe", "another");
  const FILETIME install_time = {0x12345678, 0x01d00000};
  for (const std::wstring& file : {path, other}) {
    HANDLE handle =
        CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ok(SetFileTime(handle, nullptr, nullptr, &install_time) != FALSE, "setting the time of %ls",
       file.c_str());
    CloseHandle(handle);
  }
  const FileIdentity before = *IdentityOfPath(path);
  ok(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE,
     "renaming over %ls: error %lu", path.c_str(), GetLastError());
  const FileIdentity after = *IdentityOfPath(path);
  ok(after.last_write_time == before.last_write_time && after.final_path == before.final_path,
     "the file renamed over the name differs in more than its id: %ls, recorded %ls",
     after.ToText().c_str(), before.ToText().c_str());
  ok(after != before, "another file renamed over the name is the recorded one: %ls",
     after.ToText().c_str());
  DWORD error = 0;
  const RemovalResult result = installer_support::RemoveIfSameFile(path, before, &error);
  ok(result == RemovalResult::kOtherFile, "the file renamed over the name: result %d (error %lu)",
     static_cast<int>(result), error);
  ok(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
     "the file renamed over the name was removed");
}

// How each kind of copy goes: asked to end, waited for (bounded), and
// terminated when it does not end.
void Closing() {
  TestFolder folder(L"closing");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora.exe");
  const struct {
    const wchar_t* behaviour;
    bool ends_when_asked;
    size_t count;
  } rows[] = {
      {L"ends", true, 1},
      {L"refuses", false, 1},
      {L"hangs", false, 1},
      // Each copy is waited for, not only the first.
      {L"refuses", false, 2},
  };
  for (const auto& row : rows) {
    std::vector<std::unique_ptr<Child>> children;
    for (size_t index = 0; index < row.count; ++index) {
      children.push_back(std::make_unique<Child>(program, row.behaviour));
      ok(children.back()->WaitForWindow(), "%ls: the child's window did not come up",
         row.behaviour);
    }
    RunningCopies copies({*IdentityOfPath(program)}, kTestMessageTimeoutMs);
    ok(copies.Find() == row.count, "%ls: %zu copies found, expected %zu", row.behaviour,
       copies.count(), row.count);
    const ULONGLONG asked = GetTickCount64();
    copies.AskToEnd();
    const ULONGLONG asking_ms = GetTickCount64() - asked;
    ok(asking_ms < row.count * 2 * kTestMessageTimeoutMs + 1000, "%ls: asking took %llu ms",
       row.behaviour, asking_ms);
    const size_t running = copies.WaitForEnd(row.ends_when_asked ? test::kWaitMs : 200);
    ok(running == (row.ends_when_asked ? 0u : row.count),
       "%ls, %zu copies: %zu still running after the messages", row.behaviour, row.count, running);
    for (const auto& child : children) {
      ok(child->HasEnded() == row.ends_when_asked, "%ls: copy %lu ended %d, expected %d",
         row.behaviour, child->pid(), child->HasEnded(), row.ends_when_asked);
    }
    ok(copies.Terminate() == 0, "%ls, %zu copies: still running after termination", row.behaviour,
       row.count);
    for (const auto& child : children) {
      ok(child->HasEnded(), "%ls: copy %lu not ended after termination", row.behaviour,
         child->pid());
    }
  }
}

// A window that answers WM_QUERYENDSESSION after its bound has passed is
// sent no WM_ENDSESSION: the run has no answer to tell it. The late answer
// comes within the bound of a message sent right after the first bound
// passed, so such a message would reach it (Wine drops a sent message that
// its window has not taken when its bound passes).
void NoEndingAfterALateAnswer() {
  TestFolder folder(L"late answer");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora.exe");
  Child child(program, L"answers-late");
  ok(child.WaitForWindow(), "the child's window did not come up");
  RunningCopies copies({*IdentityOfPath(program)}, kLateAnswerBoundMs);
  ok(copies.Find() == 1, "%zu copies found, expected 1", copies.count());
  copies.AskToEnd();
  // Sent after whatever AskToEnd sent, so answered after it.
  DWORD_PTR endings = 0;
  ok(SendMessageTimeoutW(child.Window(), kEndingsReceivedMessage, 0, 0, SMTO_NORMAL, test::kWaitMs,
                         &endings) != 0,
     "the child did not say what it received");
  ok(endings == 0, "the window got %llu WM_ENDSESSION after answering WM_QUERYENDSESSION late",
     static_cast<unsigned long long>(endings));
  ok(!child.HasEnded(), "the child ended");
  ok(copies.Terminate() == 0, "still running after termination");
}

// Only the copies' own windows get the messages: another program's window
// of the same class and title is left alone.
void OnlyTheCopiesWindows() {
  TestFolder folder(L"windows");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora.exe");
  const std::wstring other_program = folder.CopyOfThisProgram(L"other.exe");
  Child copy(program, L"ends");
  Child other(other_program, L"ends");
  ok(copy.WaitForWindow() && other.WaitForWindow(), "the windows did not come up");
  RunningCopies copies({*IdentityOfPath(program)}, kTestMessageTimeoutMs);
  copies.Find();
  copies.AskToEnd();
  ok(copies.WaitForEnd(test::kWaitMs) == 0, "the copy did not end");
  ok(!other.HasEnded(200), "the other program, whose window has the same class and title, ended");
}

// A file counts as in use while a process holds it without sharing, and
// not once that process has ended, nor when there is none.
// A program run with a bound: its exit code when it ends in time; one that
// cannot start says why; a hung one is ended with the child it started,
// whose file is free then.
void BoundedRunEndsWhatItStarted() {
  TestFolder folder(L"bounded run");
  const std::wstring program = ThisProgram();
  const std::wstring quoted = L"\"" + program + L"\" --child ";
  installer_support::BoundedRun run = installer_support::RunWithBound(quoted + L"exits", 30000);
  ok(run.outcome == installer_support::BoundedRun::Outcome::kEnded && run.code == 0,
     "a program that ends at once: outcome %d, code %lu", static_cast<int>(run.outcome), run.code);
  run = installer_support::RunWithBound(L"\"" + folder.path() + L"\\absent.exe\"", 30000);
  ok(run.outcome == installer_support::BoundedRun::Outcome::kNotStarted &&
         run.code == ERROR_FILE_NOT_FOUND,
     "a program that is not there: outcome %d, error %lu", static_cast<int>(run.outcome), run.code);

  const std::wstring file = folder.WriteFile(L"held.dll", "library");
  const std::wstring marker = folder.path() + L"\\held";
  // Long enough for the child to have taken the file, which is checked.
  run = installer_support::RunWithBound(
      quoted + L"hangs-holding \"" + file + L"\" \"" + marker + L"\"", 3000);
  ok(run.outcome == installer_support::BoundedRun::Outcome::kTimedOut,
     "a hung program that started a holder: outcome %d", static_cast<int>(run.outcome));
  ok(GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES,
     "the hung program's child had not held the file by the bound");
  ok(installer_support::FileInUseError(file) == 0,
     "the file that the hung program's child held is still in use (error %lu) once it was ended",
     installer_support::FileInUseError(file));
}

void FileHeldWithoutSharing() {
  TestFolder folder(L"in use");
  const std::wstring program = folder.CopyOfThisProgram(L"holder.exe");
  const std::wstring file = folder.WriteFile(L"held.dll", "library");
  ok(installer_support::FileInUseError(file) == 0, "a file nobody holds is in use");
  ok(installer_support::FileInUseError(folder.path() + L"\\absent.dll") == 0,
     "a file that is not there is in use");
  Child holder(program, L"holds", file);
  ok(test::WaitUntil([&] { return installer_support::FileInUseError(file) != 0; }),
     "the file held without sharing is not in use");
  ok(installer_support::FileInUseError(file) == ERROR_SHARING_VIOLATION, "error %lu, expected %ld",
     installer_support::FileInUseError(file), ERROR_SHARING_VIOLATION);
  ok(installer_support::FileInUseError(program) != 0, "a running program's image is not in use");

  // Replacing needs writing, removing needs deletion: a holder that shares
  // only one of them keeps the file in use.
  const struct {
    const wchar_t* what;
    DWORD sharing;
    DWORD expected;
  } holders[] = {
      {L"sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
      {L"sharing reading and writing, not deletion", FILE_SHARE_READ | FILE_SHARE_WRITE,
       ERROR_SHARING_VIOLATION},
      {L"sharing reading and deletion, not writing", FILE_SHARE_READ | FILE_SHARE_DELETE,
       ERROR_SHARING_VIOLATION},
  };
  const std::wstring shared = folder.WriteFile(L"shared.dll", "library");
  for (const auto& row : holders) {
    HANDLE held =
        CreateFileW(shared.c_str(), GENERIC_READ, row.sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    ok(held != INVALID_HANDLE_VALUE, "%ls: opening the file: error %lu", row.what, GetLastError());
    const DWORD error = installer_support::FileInUseError(shared);
    ok(error == row.expected, "a file held %ls: error %lu, expected %lu", row.what, error,
       row.expected);
    CloseHandle(held);
  }
}

// The removal of a recorded file removes that file only.
void RemovalByIdentity() {
  TestFolder folder(L"removal");
  const std::wstring path = folder.WriteFile(L"uninstall.exe", "recorded");
  const FileIdentity recorded = *IdentityOfPath(path);
  const std::wstring other = folder.WriteFile(L"other.exe", "another");
  const std::wstring held = folder.WriteFile(L"held.exe", "held");
  HANDLE holding =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Opened for deletion, then refused it.
  const std::wstring read_only = folder.WriteFile(L"read-only.exe", "read-only");
  ok(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE,
     "making %ls read-only: error %lu", read_only.c_str(), GetLastError());
  const struct {
    const wchar_t* what;
    std::wstring path;
    FileIdentity identity;
    RemovalResult expected;
    bool left;
  } rows[] = {
      {L"the recorded file", path, recorded, RemovalResult::kRemoved, false},
      {L"nothing under the name", path, recorded, RemovalResult::kAbsent, false},
      {L"another file under the name", other, recorded, RemovalResult::kOtherFile, true},
      {L"the recorded file, open without delete sharing", held, *IdentityOfPath(held),
       RemovalResult::kFailed, true},
      {L"the recorded file, read-only", read_only, *IdentityOfPath(read_only),
       RemovalResult::kFailed, true},
  };
  for (const auto& row : rows) {
    DWORD error = 0;
    const RemovalResult result =
        installer_support::RemoveIfSameFile(row.path, row.identity, &error);
    ok(result == row.expected, "%ls: result %d, expected %d (error %lu)", row.what,
       static_cast<int>(result), static_cast<int>(row.expected), error);
    ok((result == RemovalResult::kFailed) == (error != 0), "%ls: result %d with error %lu",
       row.what, static_cast<int>(result), error);
    ok((GetFileAttributesW(row.path.c_str()) != INVALID_FILE_ATTRIBUTES) == row.left,
       "%ls: the file is %s", row.what, row.left ? "gone" : "still there");
  }
  CloseHandle(holding);
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);

  // A file written under the name after the identity was recorded, as a
  // later install writes its uninstaller, outlives the removal: written
  // anew, or over the earlier one in place (the same file index).
  Child ended(ThisProgram(), L"exits");
  const struct {
    const wchar_t* what;
    bool delete_first;
  } later_writes[] = {{L"written anew", true}, {L"written over in place", false}};
  for (const auto& row : later_writes) {
    const std::wstring reused = folder.WriteFile(L"uninstall-in-place.exe", "earlier install");
    // Written at install time, long before the uninstall.
    HANDLE earlier_file =
        CreateFileW(reused.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const FILETIME install_time = {0x12345678, 0x01d00000};
    SetFileTime(earlier_file, nullptr, nullptr, &install_time);
    CloseHandle(earlier_file);
    const FileIdentity earlier = *IdentityOfPath(reused);
    if (row.delete_first) DeleteFileW(reused.c_str());
    folder.WriteFile(L"uninstall-in-place.exe", "later install");
    const std::vector<RemovalResult> results =
        installer_support::RemoveOnceEnded(ended.pid(), {{reused, earlier}});
    ok(results.size() == 1 && results[0] == RemovalResult::kOtherFile,
       "%ls: the later install's file was not left alone", row.what);
    ok(GetFileAttributesW(reused.c_str()) != INVALID_FILE_ATTRIBUTES,
       "%ls: the later install's file is gone", row.what);
  }
}

// While the hold stands, no process starts from a held program, which may
// still be written; no second holder takes the instance mutex.
void InstallHold() {
  TestFolder folder(L"hold");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora.exe");
  installer_support::InstallHold hold;
  ok(hold.TakeInstance(), "the instance mutex was not taken");
  installer_support::InstallHold second;
  ok(!second.TakeInstance(), "a second hold took the instance mutex");
  ok(hold.HoldProgram(program) == 0, "the program could not be held");
  ok(hold.HoldProgram(folder.path() + L"\\absent.exe") == 0, "a program that is not there failed");

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::wstring command_line = L"\"" + program + L"\" --child exits";
  SetLastError(0xdeadbeef);
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                      0, nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  ok(!started, "a held program was started");
  ok(error == ERROR_SHARING_VIOLATION, "starting a held program: error %lu", error);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  ok(installer_support::FileInUseError(program) == 0, "a held program counts as in use");
  HANDLE written = CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
  ok(written != INVALID_HANDLE_VALUE, "a held program could not be written: error %lu",
     GetLastError());
  CloseHandle(written);

  // A program that another process reads (as Windows' loader reads a
  // running program's image, which Wine's does not keep open) cannot be
  // held, and the hold says so.
  const std::wstring read = folder.CopyOfThisProgram(L"read.exe");
  HANDLE reader = CreateFileW(read.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ok(reader != INVALID_HANDLE_VALUE, "opening %ls: error %lu", read.c_str(), GetLastError());
  const DWORD read_error = hold.HoldProgram(read);
  ok(read_error == ERROR_SHARING_VIOLATION, "holding a program that is being read: error %lu",
     read_error);
  CloseHandle(reader);

  // A launch that waits on the mutex gets it as soon as the hold lets go,
  // released, not abandoned: the thread that took it lives on.
  struct Waiter {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                              installer_support::InstallHold::kInstanceMutexName);
    DWORD wait = WAIT_FAILED;
    static DWORD WINAPI Wait(void* parameter) {
      auto* waiter = static_cast<Waiter*>(parameter);
      waiter->wait = WaitForSingleObject(waiter->mutex, test::kWaitMs);
      if (waiter->wait == WAIT_OBJECT_0 || waiter->wait == WAIT_ABANDONED) {
        ReleaseMutex(waiter->mutex);
      }
      return 0;
    }
  } waiter;
  ok(waiter.mutex != nullptr, "the held instance mutex could not be opened: error %lu",
     GetLastError());
  HANDLE waiting = CreateThread(nullptr, 0, Waiter::Wait, &waiter, 0, nullptr);
  hold.ReleaseAll();
  ok(!hold.holds_instance(), "the hold still holds the instance after letting go");
  WaitForSingleObject(waiting, 2 * test::kWaitMs);
  CloseHandle(waiting);
  CloseHandle(waiter.mutex);
  ok(waiter.wait == WAIT_OBJECT_0,
     "a launch waiting on the instance mutex: wait %#lx, expected %#lx", waiter.wait,
     WAIT_OBJECT_0);
  ok(second.TakeInstance(), "the instance mutex was not free after the hold");
}

// Whether a process can be started from program now; the error when not.
bool CanStart(const std::wstring& program, DWORD* error) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::wstring command_line = L"\"" + program + L"\" --child exits";
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                      0, nullptr, nullptr, &startup, &process);
  *error = started ? 0 : GetLastError();
  if (started) {
    WaitForSingleObject(process.hProcess, test::kWaitMs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return started != FALSE;
}

// A copy of another install holds the instance mutex all along: the hold
// neither waits for it nor needs the mutex, and keeps the held programs from
// starting all the same; a copy of the run's own program is to be closed
// first; a program held otherwise is in use.
void HoldBesideAnotherCopy() {
  TestFolder folder(L"hold beside");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora.exe");
  const std::wstring other_install = folder.CopyOfThisProgram(L"other tunora.exe");
  installer_support::InstallHold other_copy;
  ok(other_copy.TakeInstance(), "the other copy's mutex was not taken");
  Child other(other_install, L"ends");
  ok(other.WaitForWindow(), "the other install's copy did not come up");
  const auto ours = [&program] { return RunningCopies({*IdentityOfPath(program)}); };

  installer_support::InstallHold hold;
  {
    Child copy(program, L"ends");
    ok(copy.WaitForWindow(), "the run's own copy did not come up");
    RunningCopies copies = ours();
    const installer_support::InstallHold::Attempt attempt = hold.Take({program}, &copies);
    ok(attempt.outcome == installer_support::InstallHold::Outcome::kCopiesRunning,
       "a copy of the run's program was not reported: outcome %d",
       static_cast<int>(attempt.outcome));
    DWORD error = 0;
    ok(CanStart(program, &error), "a refused hold kept the program held: error %lu", error);
  }
  RunningCopies copies = ours();
  const installer_support::InstallHold::Attempt attempt = hold.Take({program}, &copies);
  ok(attempt.outcome == installer_support::InstallHold::Outcome::kHeld,
     "beside the other install's copy, the hold was not taken: outcome %d, error %lu",
     static_cast<int>(attempt.outcome), attempt.error);
  ok(!hold.holds_instance(), "the hold took a mutex that the other copy holds");
  DWORD error = 0;
  ok(!CanStart(program, &error) && error == ERROR_SHARING_VIOLATION,
     "a process started from the held program (error %lu)", error);
  ok(!other.HasEnded(), "the other install's copy ended");
  hold.ReleaseAll();
  ok(CanStart(program, &error), "the program could not start after the hold: error %lu", error);

  const std::wstring held_marker = folder.path() + L"\\held";
  Child holder(ThisProgram(), L"holds", program + L"\" \"" + held_marker);
  ok(test::WaitUntil(
         [&] { return GetFileAttributesW(held_marker.c_str()) != INVALID_FILE_ATTRIBUTES; }),
     "the holder did not hold the program");
  copies = ours();
  const installer_support::InstallHold::Attempt in_use = hold.Take({program}, &copies);
  ok(in_use.outcome == installer_support::InstallHold::Outcome::kProgramInUse &&
         in_use.program == program && in_use.error == ERROR_SHARING_VIOLATION,
     "a program held without sharing: outcome %d, %ls, error %lu", static_cast<int>(in_use.outcome),
     in_use.program.c_str(), in_use.error);
  DeleteFileW(held_marker.c_str());
}

// Starts copies of a program one after another, each running a moment, at
// seeded random intervals, until told to stop.
struct CopyStarter {
  std::wstring program;
  unsigned seed = 0;
  volatile LONG stop = 0;
  volatile LONG started = 0;

  static DWORD WINAPI Run(void* context) {
    auto* starter = static_cast<CopyStarter*>(context);
    std::mt19937 random(starter->seed);
    while (starter->stop == 0) {
      STARTUPINFOW startup = {};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION process = {};
      std::wstring command_line = L"\"" + starter->program + L"\" --child lingers";
      if (CreateProcessW(starter->program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                         nullptr, nullptr, &startup, &process)) {
        InterlockedIncrement(&starter->started);
        WaitForSingleObject(process.hProcess, test::kWaitMs);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      }
      Sleep(random() % 30);
    }
    return 0;
  }
};

// While another install's copy holds the instance mutex, a copy of the
// run's own program that starts between the look for them and the hold of
// the programs is found by the look after the hold: a hold taken never
// leaves a copy of its programs running. Made to happen many times (a copy
// that came up during a Take), seeded (TUNORA_TEST_SEED).
void HoldAgainstStartingCopies() {
  constexpr int kRacedRounds = 15;
  constexpr ULONGLONG kLongestMs = 30000;
  TestFolder folder(L"hold race");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora.exe");
  installer_support::InstallHold other_copy;
  ok(other_copy.TakeInstance(), "the other copy's mutex was not taken");
  // Libraries held before it, as an install's are, so that the moment
  // between the look and the hold of the program is not too short to hit.
  std::vector<std::wstring> programs;
  for (int library = 0; library < 40; ++library) {
    programs.push_back(
        folder.WriteFile(L"library" + std::to_wstring(library) + L".dll", "library"));
  }
  programs.push_back(program);
  const installer_support::FileIdentity identity = *IdentityOfPath(program);
  wchar_t seed_text[16] = {};
  CopyStarter starter;
  starter.program = program;
  starter.seed = GetEnvironmentVariableW(L"TUNORA_TEST_SEED", seed_text, 16) > 0
                     ? static_cast<unsigned>(std::wcstoul(seed_text, nullptr, 10))
                     : 39;
  std::printf("seed %u\n", starter.seed);
  HANDLE thread = CreateThread(nullptr, 0, CopyStarter::Run, &starter, 0, nullptr);
  installer_support::InstallHold hold;
  int rounds = 0;
  int raced = 0;
  int held = 0;
  const ULONGLONG deadline = GetTickCount64() + kLongestMs;
  while (raced < kRacedRounds && GetTickCount64() < deadline) {
    ++rounds;
    RunningCopies before({identity});
    if (before.Find() > 0) continue;
    RunningCopies copies({identity});
    const installer_support::InstallHold::Attempt attempt = hold.Take(programs, &copies);
    if (attempt.outcome == installer_support::InstallHold::Outcome::kCopiesRunning) ++raced;
    if (attempt.outcome != installer_support::InstallHold::Outcome::kHeld) continue;
    ++held;
    RunningCopies after({identity});
    const size_t running = after.Find();
    hold.ReleaseAll();
    if (!ok(running == 0, "round %d: the hold was taken while %zu copies of its program ran",
            rounds, running)) {
      raced = kRacedRounds;
    }
  }
  starter.stop = 1;
  WaitForSingleObject(thread, 2 * test::kWaitMs);
  CloseHandle(thread);
  std::printf("%d rounds, %ld copies started, %d came up while the hold was taken, %d holds\n",
              rounds, starter.started, raced, held);
  ok(raced >= kRacedRounds, "only %d copies came up while the hold was taken, in %llu ms", raced,
     kLongestMs);
}

// The temporary folders a copy may be made in: the system's for a process
// with administrator rights, else the user's.
std::vector<std::wstring> TemporaryCopyFolders() {
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  return {TemporaryFolder(), std::wstring(windows) + L"\\Temp\\"};
}

// The names of the temporary copies there are now.
std::vector<std::wstring> TemporaryCopies() {
  std::vector<std::wstring> copies;
  for (const std::wstring& folder : TemporaryCopyFolders()) {
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + L"tun*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      copies.push_back(folder + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return copies;
}

// The copy that removes the uninstallers goes itself once it has ended.
void TemporaryCopyGoes() {
  const auto count_copies = [] { return static_cast<int>(TemporaryCopies().size()); };
  const int before = count_copies();
  const bool started = installer_support::StartWithTemporaryCopy(
      ThisProgram(), [](const std::wstring& copy) { return L"\"" + copy + L"\" --child exits"; });
  const DWORD error = GetLastError();
  ok(started, "the temporary copy was not started: error %lu", error);

  // The plan travels on the copy's command line.
  installer_support::RemovalPlan plan;
  plan.process_id = 1234;
  plan.files = {{L"C:\\Program Files\\Tunora\\uninstall.exe",
                 {L"\\\\?\\C:\\Program Files\\Tunora\\uninstall.exe", 0, 0xa80255, 0x1dd8d15}}};
  plan.folders = {L"C:\\Program Files\\Tunora", L"C:\\Users\\a b\\Programs"};
  const std::optional<installer_support::RemovalPlan> read =
      installer_support::RemovalPlan::FromArguments(plan.ToArguments());
  ok(read && read->process_id == plan.process_id && read->files.size() == 1 &&
         read->files[0].path == plan.files[0].path &&
         read->files[0].identity == plan.files[0].identity && read->folders == plan.folders,
     "the plan read back differs: %ls", plan.ToArguments().c_str());
  ok(!installer_support::RemovalPlan::FromArguments(L"12 /file \"C:\\x\" not-an-identity"),
     "a plan with a bad identity was read");
  ok(test::WaitUntil([&] { return count_copies() == before; }),
     "the temporary copy is still there after it has ended");
}

// What the racing writer puts at the end of each copy it overwrites.
constexpr char kImpostorTag[] = "written by a racing writer";

// Overwrites each temporary copy that appears, as fast as it can, with
// this program tagged at its end, until stop is set; counts the overwrites.
struct RacingWriter {
  std::vector<char> impostor;
  std::vector<std::wstring> present_before;
  volatile LONG stop = 0;
  volatile LONG overwrites = 0;

  static DWORD WINAPI Run(void* parameter) {
    auto* writer = static_cast<RacingWriter*>(parameter);
    while (writer->stop == 0) {
      for (const std::wstring& copy : TemporaryCopies()) {
        bool old = false;
        for (const std::wstring& before : writer->present_before) old = old || before == copy;
        if (old) continue;
        HANDLE file = CreateFileW(copy.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        DWORD written = 0;
        if (WriteFile(file, writer->impostor.data(), static_cast<DWORD>(writer->impostor.size()),
                      &written, nullptr)) {
          InterlockedIncrement(&writer->overwrites);
        }
        CloseHandle(file);
      }
    }
    return 0;
  }
};

// Whether this program's own image ends with the racing writer's tag.
bool RunsImpostor() {
  HANDLE image = CreateFileW(ThisProgram().c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (image == INVALID_HANDLE_VALUE) return false;
  char tail[sizeof(kImpostorTag)] = {};
  LARGE_INTEGER back = {};
  back.QuadPart = -static_cast<LONGLONG>(sizeof(tail));
  DWORD read = 0;
  const bool tagged = SetFilePointerEx(image, back, nullptr, FILE_END) &&
                      ReadFile(image, tail, sizeof(tail), &read, nullptr) && read == sizeof(tail) &&
                      std::memcmp(tail, kImpostorTag, sizeof(tail)) == 0;
  CloseHandle(image);
  return tagged;
}

// A writer racing to overwrite each new temporary copy never gets a copy
// started that it wrote: each copy is shut to writers and checked before
// its process starts, and one found written is thrown away for a new one.
void TemporaryCopyAgainstWriter() {
  constexpr int kStarts = 10;
  RacingWriter writer;
  HANDLE self = CreateFileW(ThisProgram().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size = {};
  GetFileSizeEx(self, &size);
  writer.impostor.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  ReadFile(self, writer.impostor.data(), static_cast<DWORD>(writer.impostor.size()), &read,
           nullptr);
  CloseHandle(self);
  writer.impostor.insert(writer.impostor.end(), kImpostorTag, kImpostorTag + sizeof(kImpostorTag));
  writer.present_before = TemporaryCopies();
  const std::wstring marker = TemporaryFolder() + L"installer support impostor ran";
  DeleteFileW(marker.c_str());
  HANDLE racer = CreateThread(nullptr, 0, RacingWriter::Run, &writer, 0, nullptr);
  int started = 0;
  for (int start = 0; start < kStarts; ++start) {
    if (installer_support::StartWithTemporaryCopy(
            ThisProgram(), [&marker](const std::wstring& copy) {
              return L"\"" + copy + L"\" --child notes_impostor \"" + marker + L"\"";
            })) {
      ++started;
    }
  }
  // The last copies' processes have run their check by the time they are gone.
  ok(test::WaitUntil([&writer] { return TemporaryCopies() == writer.present_before; }),
     "the temporary copies are still there after their processes have ended");
  writer.stop = 1;
  WaitForSingleObject(racer, test::kWaitMs);
  CloseHandle(racer);
  ok(started == kStarts, "%d of %d temporary copies were started", started, kStarts);
  ok(GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES,
     "a copy that the racing writer wrote was started");
  DeleteFileW(marker.c_str());
  std::printf("the racing writer overwrote %ld copies before they were shut to writers\n",
              writer.overwrites);
}

// The access control a per-machine install folder gets, and the remover's
// copy, as built: which entries, in order (read back from the descriptor);
// Wine keeps no file's access control, so that it reaches the folder is
// left to Windows.
void AccessControlBuilt() {
  struct Entry {
    WELL_KNOWN_SID_TYPE trustee;
    DWORD access;
    BYTE flags;
  };
  constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  constexpr DWORD kReadAndExecute = 0x1200a9;  // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
  const struct {
    const wchar_t* what;
    installer_support::SecurityDescriptor descriptor;
    bool owned_by_administrators;
    std::vector<Entry> expected;
  } rows[] = {
      {L"the per-machine install folder",
       installer_support::MachineInstallFolderDescriptor(),
       true,
       {{WinLocalSystemSid, FILE_ALL_ACCESS, kInherited},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, kInherited},
        {WinBuiltinUsersSid, kReadAndExecute, kInherited}}},
      {L"the remover's copy",
       installer_support::AdministratorsOnlyDescriptor(),
       false,
       {{WinLocalSystemSid, FILE_ALL_ACCESS, 0},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, 0}}},
  };
  for (const auto& row : rows) {
    if (!ok(row.descriptor != nullptr, "%ls: no descriptor was built", row.what)) continue;
    // The owner of the install folder: the user who created a /D= folder
    // would otherwise keep the right to change its access control.
    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE;
    GetSecurityDescriptorOwner(row.descriptor.get(), &owner, &owner_defaulted);
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    DWORD administrators_size = sizeof(administrators);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size);
    ok(row.owned_by_administrators ? owner != nullptr && EqualSid(owner, administrators) != FALSE
                                   : owner == nullptr,
       "%ls: the owner is %s", row.what, owner == nullptr ? "not set" : "another");
    const std::wstring text = installer_support::DescriptorText(row.descriptor.get());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(row.descriptor.get(), &control, &revision);
    ok((control & SE_DACL_PROTECTED) != 0, "%ls: inherits from its parent (%ls)", row.what,
       text.c_str());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(row.descriptor.get(), &present, &acl, &defaulted);
    if (!ok(present && acl != nullptr && acl->AceCount == row.expected.size(),
            "%ls: not %zu entries (%ls)", row.what, row.expected.size(), text.c_str())) {
      continue;
    }
    for (DWORD index = 0; index < acl->AceCount; ++index) {
      void* ace = nullptr;
      GetAce(acl, index, &ace);
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      BYTE sid[SECURITY_MAX_SID_SIZE] = {};
      DWORD sid_size = sizeof(sid);
      CreateWellKnownSid(row.expected[index].trustee, nullptr, sid, &sid_size);
      ok(allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
             allowed->Header.AceFlags == row.expected[index].flags &&
             allowed->Mask == row.expected[index].access &&
             EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid),
         "%ls: entry %lu is not the expected one (%ls)", row.what, index, text.c_str());
    }
  }
  TestFolder folder(L"machine install");
  const DWORD error = installer_support::ProtectMachineInstallFolder(folder.path());
  ok(error == 0, "the folder's access control could not be set: error %lu", error);
  // Not there yet: protected once the run has created it.
  ok(installer_support::ProtectMachineInstallFolder(folder.path() + L"\\not yet") == 0,
     "a folder not there yet could not be left to be protected");
}

// How many processes run the program of that file name: told when the
// desktop shell's route fails, whose process may have gone.
int CountProcessesNamed(const wchar_t* name) {
  int count = 0;
  for (const PROCESSENTRY32W& entry : RunningProcesses()) {
    if (_wcsicmp(entry.szExeFile, name) == 0) ++count;
  }
  return count;
}

// The program file name of process id; empty when no process has it.
std::wstring ProcessName(DWORD id) {
  for (const PROCESSENTRY32W& entry : RunningProcesses()) {
    if (entry.th32ProcessID == id) return entry.szExeFile;
  }
  return L"";
}

// Started as the user, in its folder: by this process, and, where the
// session's desktop shell offers its automation, through it; an elevated
// run (every run under Wine) through the shell.
// --- The install folder ------------------------------------------------

// A tree of files under a folder: each file's path below it and contents.
using Tree = std::map<std::wstring, std::string>;

void WriteTree(const std::wstring& root, const Tree& tree) {
  CreateDirectoryW(root.c_str(), nullptr);
  for (const auto& [name, contents] : tree) {
    for (size_t slash = name.find(L'\\'); slash != std::wstring::npos;
         slash = name.find(L'\\', slash + 1)) {
      CreateDirectoryW((root + L"\\" + name.substr(0, slash)).c_str(), nullptr);
    }
    HANDLE file = CreateFileW((root + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    CloseHandle(file);
  }
}

// What is under root now; a folder with nothing in it shows as "name\".
void ReadTree(const std::wstring& root, const std::wstring& prefix, Tree& tree) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  bool empty = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    empty = false;
    const std::wstring path = root + L"\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ReadTree(path, prefix + name + L"\\", tree);
      continue;
    }
    std::string contents(found.nFileSizeLow, '\0');
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    DWORD read = 0;
    ReadFile(file, contents.data(), found.nFileSizeLow, &read, nullptr);
    CloseHandle(file);
    tree[prefix + name] = contents;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (empty && !prefix.empty()) tree[prefix] = "";
}

Tree TreeOf(const std::wstring& root) {
  Tree tree;
  ReadTree(root, L"", tree);
  return tree;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveAll(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveAll(path + L"\\" + name);
      } else {
        DeleteFileW((path + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// Which spellings of a folder name it by themselves.
void AbsoluteFolders() {
  const struct {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\Tunora", true},
      {L"c:\\Program Files\\Tunora\\", true},
      {L"\\\\server\\share\\Tunora", true},
      {L"C:\\Programs\\Console", true},
      {L"C:\\Programs\\COM10", true},
      {L"D:\\", false},
      {L"\\\\server\\share", false},
      {L"\\\\server\\share\\", false},
      {L"C:\\con\\Tunora", false},
      {L"C:\\Programs\\NUL.txt", false},
      {L"C:\\aux .log\\Tunora", false},
      {L"C:\\Programs\\prn", false},
      {L"C:\\Programs\\com1", false},
      {L"C:\\Programs\\LPT9\\", false},
      {L"\\\\nul\\share\\Tunora", false},
      {L"Tunora", false},
      {L"", false},
      {L"C:Tunora", false},
      {L"\\Tunora", false},
      {L"C:/Tunora", false},
      {L"\\\\?\\C:\\Tunora", false},
      {L"\\\\.\\C:\\Tunora", false},
      {L"\\\\server", false},
      {L"C:\\Programs\\..\\Tunora", false},
      {L"C:\\.\\Tunora", false},
      {L"C:\\Programs\\\\Tunora", false},
      {L"C:\\Tunora.", false},
      {L"C:\\Tu<nora", false},
      {L"1:\\Tunora", false},
  };
  for (const auto& test : cases) {
    ok(installer_support::IsAbsoluteFolder(test.path) == test.absolute, "%ls: %s, expected %s",
       test.path, test.absolute ? "refused" : "taken", test.absolute ? "taken" : "refused");
  }
}

// The check before anything is written: it can create and write the
// folder, and there is room; whatever it created is gone again.
void DestinationCheck() {
  TestFolder folder(L"destination");
  const std::wstring missing = folder.path() + L"\\Programs\\Vendor\\Tunora";
  const std::vector<std::wstring> chain = installer_support::MissingFolders(missing);
  const std::vector<std::wstring> expected_chain = {missing, folder.path() + L"\\Programs\\Vendor",
                                                    folder.path() + L"\\Programs"};
  ok(chain == expected_chain, "missing folders: %zu, expected the three below the test folder",
     chain.size());
  ok(installer_support::MissingFolders(folder.path()).empty(), "an existing folder is missing");

  const DWORD fits = installer_support::CheckDestination(missing, {1 << 20, 10}).failure.error;
  ok(fits == 0, "a megabyte into a new folder: error %lu", fits);
  ok(!Exists(folder.path() + L"\\Programs"), "the check left the folders it created");
  const installer_support::DestinationCheck too_big =
      installer_support::CheckDestination(missing, {1ULL << 60, 1});
  ok(too_big.failure.error == ERROR_DISK_FULL, "an exabyte: error %lu, expected ERROR_DISK_FULL",
     too_big.failure.error);
  ok(too_big.bytes_needed > 1ULL << 60 && too_big.bytes_free < too_big.bytes_needed &&
         too_big.failure.path == missing,
     "an exabyte: %llu bytes needed, %llu free, on the folder given", too_big.bytes_needed,
     too_big.bytes_free);
  ok(!Exists(folder.path() + L"\\Programs"), "the refused check left the folders it created");
  // The cluster each file may take in full counts, in bytes: empty files
  // twice as many as the volume has clusters free do not fit.
  const DWORD many =
      installer_support::CheckDestination(folder.path(), {0, 1ULL << 50}).failure.error;
  ok(many == ERROR_DISK_FULL, "2^50 empty files: error %lu, expected ERROR_DISK_FULL", many);
  wchar_t volume[MAX_PATH] = {};
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  ULARGE_INTEGER available = {};
  ok(GetVolumePathNameW(folder.path().c_str(), volume, MAX_PATH) &&
         GetDiskFreeSpaceW(volume, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &clusters) &&
         GetDiskFreeSpaceExW(folder.path().c_str(), &available, nullptr, nullptr),
     "the test folder's volume: error %lu", GetLastError());
  const uint64_t cluster = static_cast<uint64_t>(sectors_per_cluster) * bytes_per_sector;
  if (cluster > 0) {
    const uint64_t files = 2 * (available.QuadPart / cluster) + 1;
    const installer_support::DestinationCheck crowded =
        installer_support::CheckDestination(folder.path(), {0, files});
    ok(crowded.failure.error == ERROR_DISK_FULL && crowded.bytes_needed >= files * cluster,
       "%llu empty files, twice the %llu free clusters of %llu bytes: error %lu, %llu bytes "
       "needed, expected ERROR_DISK_FULL and %llu at least",
       files, available.QuadPart / cluster, cluster, crowded.failure.error, crowded.bytes_needed,
       files * cluster);
  }

  // A folder that cannot be created: a file stands where a folder goes.
  const std::wstring file = folder.WriteFile(L"not a folder", "file");
  const installer_support::PathError blocked =
      installer_support::CheckDestination(file + L"\\Tunora", {0, 0}).failure;
  ok(blocked.error != 0 && blocked.path == file + L"\\Tunora",
     "a folder below a file: error %lu, not on the folder that cannot be created", blocked.error);
  const Tree only_the_file = {{L"not a folder", "file"}};
  ok(TreeOf(folder.path()) == only_the_file, "the refused check changed the folder");
}

// The names that leave and come into a folder (not its subfolders), in the
// order the system reports them, from the moment it is made on.
class FolderChanges {
 public:
  struct Change {
    bool arrived;  // else left
    std::wstring name;
  };

  explicit FolderChanges(const std::wstring& folder)
      : folder_(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                            nullptr)),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    ok(folder_ != INVALID_HANDLE_VALUE && Ask(), "watching %ls: error %lu", folder.c_str(),
       GetLastError());
  }
  ~FolderChanges() {
    if (folder_ != INVALID_HANDLE_VALUE) {
      CancelIo(folder_);
      DWORD ignored = 0;
      GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);
      CloseHandle(folder_);
    }
    CloseHandle(event_);
  }
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // Collects the changes until done says the ones seen are enough, at most
  // test::kWaitMs; whether they were.
  bool CollectUntil(const std::function<bool(const std::vector<Change>&)>& done) {
    const ULONGLONG deadline = GetTickCount64() + test::kWaitMs;
    while (!done(changes_)) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline ||
          WaitForSingleObject(event_, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
        return false;
      }
      DWORD size = 0;
      if (!GetOverlappedResult(folder_, &overlapped_, &size, FALSE)) return false;
      for (DWORD offset = 0; size > 0;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
        const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME) {
          changes_.push_back({true, name});
        } else if (record->Action == FILE_ACTION_REMOVED ||
                   record->Action == FILE_ACTION_RENAMED_OLD_NAME) {
          changes_.push_back({false, name});
        }
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
      }
      if (!Ask()) return false;
    }
    return true;
  }

  // The names that came in (or left), in order, leaving out those given.
  std::vector<std::wstring> Names(bool arrived, const std::vector<std::wstring>& left_out) const {
    std::vector<std::wstring> names;
    for (const Change& change : changes_) {
      bool out = change.arrived != arrived;
      for (const std::wstring& name : left_out)
        out = out || _wcsicmp(name.c_str(), change.name.c_str()) == 0;
      if (!out) names.push_back(change.name);
    }
    return names;
  }

 private:
  bool Ask() {
    ResetEvent(event_);
    overlapped_ = {};
    overlapped_.hEvent = event_;
    return ReadDirectoryChangesW(folder_, buffer_, sizeof(buffer_), FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                 nullptr, &overlapped_, nullptr) != FALSE;
  }

  HANDLE folder_;
  HANDLE event_;
  OVERLAPPED overlapped_ = {};
  alignas(DWORD) BYTE buffer_[64 * 1024] = {};
  std::vector<Change> changes_;
};

std::wstring Listed(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) list += (list.empty() ? L"" : L", ") + name;
  return list;
}

// tunora.exe is the first name to leave the folder and the last to come in:
// until the last move, no mix of old and new files has a program to start.
void ProgramLeavesFirstAndComesLast() {
  TestFolder base(L"program last");
  const std::wstring folder = base.path() + L"\\Tunora";
  WriteTree(folder, {{L"tunora.exe", "old program"},
                     {L"a.dll", "old a"},
                     {L"z.dll", "old z"},
                     {L"data\\x.dat", "old x"}});
  WriteTree(folder + L"\\~new", {{L"tunora.exe", "new program"},
                                 {L"a.dll", "new a"},
                                 {L"z.dll", "new z"},
                                 {L"data\\x.dat", "new x"}});
  const std::vector<std::wstring> working_folders = {L"~new", L"~earlier"};
  const std::vector<std::wstring> names = {L"tunora.exe", L"a.dll", L"z.dll", L"data"};
  FolderChanges changes(folder);
  const installer_support::PathError failure =
      installer_support::ReplaceWithStaged(folder + L"\\~new", folder, folder + L"\\~earlier", true,
                                           std::nullopt, nullptr)
          .failure;
  ok(failure.error == 0, "the replacement failed: error %lu on %ls", failure.error,
     failure.path.c_str());
  const bool seen = changes.CollectUntil([&](const std::vector<FolderChanges::Change>&) {
    return changes.Names(true, working_folders).size() == names.size() &&
           changes.Names(false, working_folders).size() == names.size();
  });
  const std::vector<std::wstring> left = changes.Names(false, working_folders);
  const std::vector<std::wstring> arrived = changes.Names(true, working_folders);
  ok(seen, "not every name was seen to leave and come in: left %ls; came in %ls",
     Listed(left).c_str(), Listed(arrived).c_str());
  ok(!left.empty() && left.front() == L"tunora.exe",
     "the names left the folder in the order %ls: tunora.exe is not first", Listed(left).c_str());
  ok(!arrived.empty() && arrived.back() == L"tunora.exe",
     "the names came into the folder in the order %ls: tunora.exe is not last",
     Listed(arrived).c_str());
  RemoveAll(folder);
}

// Staged files replace the folder's; a move that fails undoes them all.
void ReplacementWithStaged() {
  TestFolder base(L"replacement");
  const std::wstring folder = base.path() + L"\\Tunora";
  const std::wstring staging = folder + L"\\~new";
  const std::wstring aside = folder + L"\\~earlier";
  const Tree earlier = {{L"tunora.exe", "old program"}, {L"a.dll", "old a"},
                        {L"data\\x.dat", "old x"},      {L"data\\mine.txt", "the user's"},
                        {L"retired.dll", "old only"},   {L"notes.txt", "the user's"}};
  const Tree staged = {{L"tunora.exe", "new program"},
                       {L"a.dll", "new a"},
                       {L"data\\x.dat", "new x"},
                       {L"data\\y.dat", "new y"}};
  Tree replaced = {{L"tunora.exe", "new program"},
                   {L"a.dll", "new a"},
                   {L"data\\x.dat", "new x"},
                   {L"data\\y.dat", "new y"},
                   {L"data\\mine.txt", "the user's"}};
  Tree whole = earlier;
  for (const auto& [name, contents] : staged) whole[L"~new\\" + name] = contents;

  // A file the move cannot take (open without sharing): all is as before.
  WriteTree(folder, earlier);
  WriteTree(staging, staged);
  {
    HANDLE held = CreateFileW((folder + L"\\a.dll").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    const installer_support::PathError failure =
        installer_support::ReplaceWithStaged(staging, folder, aside, true, std::nullopt, nullptr)
            .failure;
    CloseHandle(held);
    ok(failure.error == ERROR_SHARING_VIOLATION && failure.path == folder + L"\\a.dll",
       "moving a held file aside: error %lu, or not on that file", failure.error);
    ok(TreeOf(folder) == whole, "a failed replacement left the folder changed");
  }
  // A file where the staged tree has a folder is not the install's.
  RemoveAll(folder + L"\\data");
  WriteTree(folder, {{L"data", "a file"}});
  const installer_support::PathError clash =
      installer_support::ReplaceWithStaged(staging, folder, aside, false, std::nullopt, nullptr)
          .failure;
  ok(clash.error == ERROR_ALREADY_EXISTS && clash.path == folder + L"\\data",
     "a file where a folder goes: error %lu, or not on that file", clash.error);
  Tree clashing = whole;
  clashing.erase(L"data\\x.dat");
  clashing.erase(L"data\\mine.txt");
  clashing[L"data"] = "a file";
  ok(TreeOf(folder) == clashing, "a refused replacement left the folder changed");
  DeleteFileW((folder + L"\\data").c_str());

  // Over an earlier install in the folder: all of its names go aside, the
  // staged ones come in; once its uninstaller has removed its own files
  // from aside, the user's go back and the rest goes.
  WriteTree(folder, earlier);
  ok(installer_support::ReplaceWithStaged(staging, folder, aside, true, std::nullopt, nullptr)
             .failure.error == 0,
     "replacing an earlier install failed");
  ok(!Exists(staging), "the staging folder stays");
  Tree moved_aside = staged;
  for (const auto& [name, contents] : earlier) moved_aside[L"~earlier\\" + name] = contents;
  ok(TreeOf(folder) == moved_aside,
     "the folder after the replacement is not the staged files "
     "beside the earlier ones");
  for (const wchar_t* own : {L"tunora.exe", L"a.dll", L"data\\x.dat", L"retired.dll"}) {
    DeleteFileW((aside + L"\\" + own).c_str());
  }
  replaced[L"notes.txt"] = "the user's";
  ok(installer_support::MergeBack(aside, folder, installer_support::AsideFiles::kReplaced,
                                  std::nullopt)
             .error == 0,
     "merging back failed");
  ok(TreeOf(folder) == replaced,
     "after merging back, the folder is not the new files and the user's");

  // A fresh install over files of the same names: those alone are replaced.
  RemoveAll(folder);
  WriteTree(folder, {{L"a.dll", "found"}, {L"notes.txt", "the user's"}});
  WriteTree(staging, staged);
  ok(installer_support::ReplaceWithStaged(staging, folder, aside, false, std::nullopt, nullptr)
             .failure.error == 0,
     "a fresh install's replacement failed");
  ok(installer_support::MergeBack(aside, folder, installer_support::AsideFiles::kReplaced,
                                  std::nullopt)
             .error == 0,
     "merging back after a fresh install failed");
  Tree fresh = staged;
  fresh[L"notes.txt"] = "the user's";
  ok(TreeOf(folder) == fresh, "a fresh install did not keep the user's file beside the new ones");

  // A replacement ended before its last move (tunora.exe): the moved-aside
  // install comes back in place of the new files that had come in.
  RemoveAll(folder);
  WriteTree(folder, {{L"a.dll", "new a"}, {L"data\\y.dat", "new y"}});
  WriteTree(aside,
            {{L"tunora.exe", "old program"}, {L"a.dll", "old a"}, {L"data\\x.dat", "old x"}});
  ok(installer_support::MergeBack(aside, folder, installer_support::AsideFiles::kInstall,
                                  std::nullopt)
             .error == 0,
     "restoring the moved-aside install failed");
  const Tree restored = {{L"tunora.exe", "old program"},
                         {L"a.dll", "old a"},
                         {L"data\\x.dat", "old x"},
                         {L"data\\y.dat", "new y"}};
  ok(TreeOf(folder) == restored, "the moved-aside install did not come back whole");
  RemoveAll(folder);
}

bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A log file held open as the install log holds its own.
class ScopedLog {
 public:
  explicit ScopedLog(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  std::optional<installer_support::KeptFile> kept() const {
    return installer_support::KeptFileOfHandle(file_.get());
  }

 private:
  installer_support::ScopedHandle file_;
};

// A link planted where a run looks (a leftover staging or moved-aside
// folder, an entry of the install, an entry of the staged files) leads
// nowhere: what it leads to is never changed, and the link is either moved
// or removed as a link or the step refused with kLinkNotFollowed, the
// install as it was. Under Wine, which follows every link it opens, each
// is refused. And a folder that is itself a link is an install folder.
void NoLinkFollowed() {
  TestFolder base(L"links");
  const std::wstring folder = base.path() + L"\\Tunora";
  const std::wstring target = base.path() + L"\\target";
  const std::wstring staging = folder + L"\\~new";
  const std::wstring aside = folder + L"\\~earlier";
  const Tree target_files = {{L"tunora.exe", "the target's program"},
                             {L"keep.txt", "the target's"}};
  const Tree installed = {{L"tunora.exe", "old program"}, {L"a.dll", "old a"}};
  const Tree staged = {{L"tunora.exe", "new program"}, {L"a.dll", "new a"}};
  using installer_support::PathError;
  const struct {
    const wchar_t* what;
    const wchar_t* link;  // below the install folder
    bool stage;           // the staged files are there
    PathError (*step)(const std::wstring& folder, const std::wstring& staging,
                      const std::wstring& aside);
  } cases[] = {
      {L"a leftover staging folder, removed", L"~new", false,
       [](const std::wstring& in, const std::wstring&, const std::wstring&) {
         return installer_support::RemoveFromFolder(in, L"~new", std::nullopt);
       }},
      {L"a leftover moved-aside folder, merged back", L"~earlier", false,
       [](const std::wstring& in, const std::wstring&, const std::wstring& away) {
         return installer_support::MergeBack(away, in, AsideFiles::kInstall, std::nullopt);
       }},
      {L"an entry of the install, moved aside", L"plugins", true,
       [](const std::wstring& in, const std::wstring& from, const std::wstring& away) {
         return installer_support::ReplaceWithStaged(from, in, away, true, std::nullopt, nullptr)
             .failure;
       }},
      {L"an entry of the staged files, moved in", L"~new\\plugins", true,
       [](const std::wstring& in, const std::wstring& from, const std::wstring& away) {
         return installer_support::ReplaceWithStaged(from, in, away, true, std::nullopt, nullptr)
             .failure;
       }},
  };
  for (const auto& test : cases) {
    WriteTree(target, target_files);
    WriteTree(folder, installed);
    if (test.stage) WriteTree(staging, staged);
    const std::wstring link_path = folder + L"\\" + test.link;
    PathError failure;
    bool link_left = false;
    {
      FolderLink link(link_path, target);
      // The host's ln may finish after start.exe has returned.
      ok(link.made() && test::WaitUntil([&] { return IsLink(link_path); }), "%ls: no link planted",
         test.what);
      failure = test.step(folder, staging, aside);
      link_left = IsLink(link_path);
      // Moved aside as a link and back: where a system removes or moves
      // links as links.
      if (failure.error == 0 && !link_left && IsLink(aside + L"\\" + test.link)) {
        installer_support::MergeBack(aside, folder, AsideFiles::kReplaced, std::nullopt);
        link_left = IsLink(link_path);
      }
    }
    ok(test::WaitUntil([&] { return !Exists(link_path); }), "%ls: the link stays", test.what);
    ok(TreeOf(target) == target_files, "%ls: what the link leads to changed", test.what);
    ok(failure.error == 0 || (failure.error == installer_support::kLinkNotFollowed && link_left),
       "%ls: error %lu on %ls, expected 0 or %lu, the link left", test.what, failure.error,
       failure.path.c_str(), installer_support::kLinkNotFollowed);
    if (failure.error != 0) {
      Tree as_before = installed;
      if (test.stage) {
        for (const auto& [name, contents] : staged) as_before[L"~new\\" + name] = contents;
      }
      ok(TreeOf(folder) == as_before, "%ls: refused, but the install changed", test.what);
    }
    RemoveAll(folder);
  }

  // A folder the install created, now a link to an empty folder: neither
  // goes.
  const std::wstring empty_target = base.path() + L"\\empty";
  CreateDirectoryW(empty_target.c_str(), nullptr);
  {
    const std::wstring created = base.path() + L"\\created";
    FolderLink link(created, empty_target);
    ok(test::WaitUntil([&] { return IsLink(created); }), "no link planted as a created folder");
    installer_support::RemoveEmptyFolders({created});
    ok(IsLink(created) && Exists(empty_target),
       "removing a created folder that is now a link removed the link or what it leads to");
  }
  RemoveDirectoryW(empty_target.c_str());

  // The install folder a link to another folder (moved with a junction):
  // the replacement goes through it, and it stays a link.
  const std::wstring real = base.path() + L"\\real";
  WriteTree(real, installed);
  {
    FolderLink link(folder, real);
    ok(test::WaitUntil([&] { return IsLink(folder); }), "no linked install folder");
    WriteTree(staging, staged);
    const installer_support::Replacement through =
        installer_support::ReplaceWithStaged(staging, folder, aside, true, std::nullopt, nullptr);
    ok(through.failure.error == 0, "replacing through a linked install folder: error %lu on %ls",
       through.failure.error, through.failure.path.c_str());
    ok(IsLink(folder), "the linked install folder is no longer a link");
    ok(installer_support::MergeBack(aside, folder, AsideFiles::kReplaced, std::nullopt).error == 0,
       "merging back through a linked install folder failed");
    ok(TreeOf(real) == staged, "the linked install folder does not hold the new files");
  }
  ok(test::WaitUntil([&] { return !Exists(folder); }), "the linked install folder stays");
  RemoveAll(real);

  // The run's own log in the install folder neither moves nor goes.
  WriteTree(folder, installed);
  WriteTree(staging, staged);
  const std::wstring log_path = folder + L"\\setup.log";
  {
    // As the install log holds its file.
    ScopedLog log(log_path);
    const installer_support::Replacement replacement =
        installer_support::ReplaceWithStaged(staging, folder, aside, true, log.kept(), nullptr);
    ok(replacement.failure.error == 0, "replacing beside the run's log: error %lu on %ls",
       replacement.failure.error, replacement.failure.path.c_str());
    ok(installer_support::MergeBack(aside, folder, AsideFiles::kReplaced, log.kept()).error == 0,
       "merging back beside the run's log failed");
    Tree with_log = staged;
    with_log[L"setup.log"] = "";
    ok(TreeOf(folder) == with_log, "the run's log did not stay where it was");
  }
  RemoveAll(folder);
}

// An update's replacement killed right after each of its steps in turn:
// the install folder has both uninstallers all along (the entry's
// UninstallString runs); what the uninstaller does first (the leftover
// staging folder goes, the moved-aside files come back where the folder
// lacks them) and then its removal of the install's files leave nothing;
// and what the next setup does first leaves a whole install, the earlier
// one or the new one.
void ReplacementKilledAtEachStep() {
  TestFolder base(L"killed");
  const std::wstring folder = base.path() + L"\\Tunora";
  const std::wstring staging = folder + L"\\~new";
  const std::wstring aside = folder + L"\\~earlier";
  const Tree earlier = {{L"tunora.exe", "old program"},
                        {L"a.dll", "old a"},
                        {L"data\\x.dat", "old x"},
                        {L"uninstall.exe", "old launcher"},
                        {L"uninstall-in-place.exe", "old uninstaller"}};
  const Tree staged = {
      {L"tunora.exe", "new program"},     {L"a.dll", "new a"},
      {L"data\\x.dat", "new x"},          {L"data\\y.dat", "new y"},
      {L"uninstall.exe", "new launcher"}, {L"uninstall-in-place.exe", "new uninstaller"}};
  // The earlier install whole, and of the new files only those it lacks.
  const auto earlier_whole = [&](const Tree& tree) {
    for (const auto& [name, contents] : tree) {
      const auto old = earlier.find(name);
      if (old != earlier.end() ? old->second != contents : staged.at(name) != contents) {
        return false;
      }
    }
    return std::all_of(earlier.begin(), earlier.end(),
                       [&](const auto& file) { return tree.count(file.first) == 1; });
  };
  const auto prepare = [&] {
    RemoveAll(folder);
    WriteTree(folder, earlier);
    WriteTree(staging, staged);
  };
  // Held as a setup holds them, so that no uninstall starts from them (held
  // again as a setup tries again, once more): let go of only to be
  // replaced, which a held file cannot be.
  prepare();
  installer_support::InstallHold hold;
  for (const wchar_t* uninstaller :
       {L"uninstall.exe", L"uninstall-in-place.exe", L"uninstall.exe"}) {
    ok(hold.HoldProgram(folder + L"\\" + uninstaller) == 0, "%ls cannot be held", uninstaller);
  }
  const installer_support::Replacement whole_run =
      installer_support::ReplaceWithStaged(staging, folder, aside, true, std::nullopt, &hold);
  ok(whole_run.failure.error == 0, "replacing held uninstallers: error %lu on %ls",
     whole_run.failure.error, whole_run.failure.path.c_str());
  // Read as another process would start them.
  const Tree kept = TreeOf(aside);
  ok(kept.count(L"uninstall.exe") == 1 && kept.at(L"uninstall.exe") == "old launcher" &&
         kept.count(L"uninstall-in-place.exe") == 1 &&
         kept.at(L"uninstall-in-place.exe") == "old uninstaller",
     "a replaced uninstaller is still held, or not kept aside");
  const size_t steps = whole_run.steps;
  ok(steps > 5, "the replacement took %zu steps", steps);
  for (size_t step = 1; step <= steps; ++step) {
    for (const bool uninstall : {true, false}) {
      prepare();
      SetEnvironmentVariableW(installer_support::kEndAtStepVariable, std::to_wstring(step).c_str());
      DWORD exit_code = 0;
      {
        Child replacing(ThisProgram(), L"replaces", folder);
        SetEnvironmentVariableW(installer_support::kEndAtStepVariable, nullptr);
        replacing.HasEnded(test::kWaitMs);
        exit_code = replacing.ExitCode();
      }
      ok(exit_code == ERROR_PROCESS_ABORTED, "step %zu: the replacement ended with %lu, not killed",
         step, exit_code);
      ok(Exists(folder + L"\\uninstall.exe") && Exists(folder + L"\\uninstall-in-place.exe"),
         "killed after step %zu: an uninstaller is missing", step);
      const bool program_in = Exists(folder + L"\\tunora.exe");
      ok(installer_support::RemoveFromFolder(folder, L"~new", std::nullopt).error == 0,
         "killed after step %zu: the staging folder cannot be removed", step);
      const AsideFiles which =
          uninstall || program_in ? AsideFiles::kReplaced : AsideFiles::kInstall;
      ok(installer_support::MergeBack(aside, folder, which, std::nullopt).error == 0,
         "killed after step %zu: merging back failed", step);
      if (uninstall) {
        for (const auto& [name, contents] : staged) DeleteFileW((folder + L"\\" + name).c_str());
        RemoveDirectoryW((folder + L"\\data").c_str());
        ok(TreeOf(folder).empty(), "killed after step %zu: the uninstall leaves %zu files", step,
           TreeOf(folder).size());
      } else {
        const Tree repaired = TreeOf(folder);
        ok(repaired == staged || earlier_whole(repaired),
           "killed after step %zu: the next setup's repair leaves no whole install", step);
      }
    }
  }
  RemoveAll(folder);
}

// One folder by any spelling; an install only where its files are.
void FolderIdentity() {
  TestFolder folder(L"Identity");
  const std::wstring other = folder.path() + L"\\other";
  CreateDirectoryW(other.c_str(), nullptr);
  std::wstring upper = folder.path();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  ok(installer_support::SameFile(folder.path(), upper + L"\\"),
     "another spelling is another folder");
  ok(!installer_support::SameFile(folder.path(), other), "two folders are the same");
  ok(!installer_support::SameFile(folder.path(), folder.path() + L"\\absent"),
     "an absent folder is the same");
  const std::vector<std::wstring> names = {L"tunora.exe", L"uninstall-in-place.exe",
                                           L"uninstall.exe"};
  using installer_support::RecordedInstall;
  const auto state_of = [&](const std::wstring& path) {
    return installer_support::CheckRecordedInstall(path, names).state;
  };
  ok(state_of(other) == RecordedInstall::kNone, "an empty folder holds an install");
  const std::wstring uninstaller = other + L"\\uninstall.exe";
  WriteTree(other, {{L"uninstall.exe", "uninstaller"}});
  ok(state_of(other) == RecordedInstall::kHeld, "a folder with an uninstaller holds no install");
  ok(state_of(L"Identity\\other") == RecordedInstall::kNone, "a relative folder holds an install");
  ok(state_of(other + L"\\gone\\Tunora") == RecordedInstall::kNone,
     "a folder that is gone is not simply no install");
  // A drive that cannot be reached says nothing of the install on it.
  wchar_t unused_drive = 0;
  for (wchar_t letter = L'Z'; letter >= L'G' && unused_drive == 0; --letter) {
    const std::wstring root = std::wstring(1, letter) + L":\\";
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) unused_drive = letter;
  }
  const std::wstring unreachable = std::wstring(1, unused_drive) + L":\\Tunora";
  const installer_support::RecordedInstallCheck gone_drive =
      installer_support::CheckRecordedInstall(unreachable, names);
  ok(unused_drive != 0 && gone_drive.state == RecordedInstall::kUnreadable &&
         gone_drive.failure.error != 0 && gone_drive.failure.path == unreachable.substr(0, 3),
     "%ls, its drive not there: state %d, error %lu on %ls", unreachable.c_str(),
     static_cast<int>(gone_drive.state), gone_drive.failure.error, gone_drive.failure.path.c_str());
  // What a run cleans up first, in a folder that is simply gone: nothing to
  // do; on a drive that is gone: a failure, never taken for nothing there.
  ok(installer_support::RemoveFromFolder(other + L"\\gone", L"~new", std::nullopt).error == 0 &&
         installer_support::MergeBack(other + L"\\gone\\~earlier", other + L"\\gone",
                                      AsideFiles::kInstall, std::nullopt)
                 .error == 0,
     "cleaning up in a folder that is gone failed");
  ok(installer_support::RemoveFromFolder(unreachable, L"~new", std::nullopt).error != 0 &&
         installer_support::MergeBack(unreachable + L"\\~earlier", unreachable,
                                      AsideFiles::kInstall, std::nullopt)
                 .error != 0,
     "cleaning up on a drive that is gone was taken for nothing to clean up");
  DeleteFileW(uninstaller.c_str());
  RemoveDirectoryW(other.c_str());
}

// Which setup command lines run, and which are refused with a reason.
void SetupSwitches() {
  const std::wstring setup = L"\"C:\\Downloads\\Tunora setup.exe\" ";
  const struct {
    const wchar_t* parameters;
    const wchar_t* install_folder;  // $INSTDIR as NSIS set it
    const wchar_t* problem;         // the start of the reason, "" none
  } cases[] = {
      {L"", L"", L""},
      {L"/S /AllUsers /CloseTunora /NCRC", L"", L""},
      {L"/S /currentuser  /closetunora /allusers", L"", L"/AllUsers and /CurrentUser"},
      {L"/S /currentuser  /closetunora", L"", L""},
      {L"/s /CurrentUser", L"", L"/s is to be written /S"},
      {L"/S /ncrc", L"", L"/ncrc is to be written /NCRC"},
      {L"/S /d=C:\\Tunora", L"", L"/d= is to be written /D="},
      {L"/S /AllUsers /Elevated /D=C:\\Programs\\Tunora", L"C:\\Programs\\Tunora", L""},
      {L"/S /LOG=C:\\logs\\setup.log /D=C:\\Tunora\\", L"C:\\Tunora", L""},
      {L"/S /D=C:\\My Programs\\Tunora  ", L"C:\\My Programs\\Tunora", L""},
      {L"/S /D=c:\\tunora", L"C:\\Tunora", L""},
      {L"/LOG=C:\\my logs\\setup.log /S", L"", L""},
      {L"/LOG=\"C:\\my logs\\setup.log\" /S", L"", L""},
      {L"\"/LOG=C:\\my logs\\setup.log\" /S", L"", L""},
      {L"/S /AllUser", L"", L"/AllUser is not a switch"},
      {L"/S /AllUsersX", L"", L"/AllUsersX is not a switch"},
      {L"/Bogus", L"", L"/Bogus is not a switch"},
      {L"/S Tunora", L"", L"Tunora is not a switch"},
      {L"/S /LOG=C:\\setup.log extra", L"", L""},
      {L"\"/S\"", L"", L"\"/S\" is not a switch"},
      {L"/S _?=C:\\Tunora", L"", L"_?=C:\\Tunora is not a switch"},
      {L"/AllUsers /S /CurrentUser", L"", L"/AllUsers and /CurrentUser cannot both hold"},
      {L"/S /D=C:\\A /D=C:\\B", L"C:\\A D=C\\B", L"/D= is given more than once"},
      {L"/S /D=Tunora", L"", L"/D=Tunora is not an absolute folder"},
      {L"/S /D=R:\\", L"", L"/D=R:\\ is not an absolute folder"},
      {L"/S /D=C:\\con\\Tunora", L"", L"/D=C:\\con\\Tunora is not an absolute folder"},
      {L"/S /D=\\\\nosuchserver\\share\\Tunora", L"",
       L"/D=\\\\nosuchserver\\share\\Tunora is not a folder this setup can install into"},
      {L"/S /AllUsers /D=C:\\Tunora", L"C:\\Programs\\Tunora",
       L"/D=C:\\Tunora is not a folder this setup can install into"},
  };
  for (const auto& test : cases) {
    const std::wstring problem =
        installer_support::SetupSwitchesProblem(setup + test.parameters, test.install_folder);
    const std::wstring expected = test.problem;
    ok(expected.empty() ? problem.empty() : problem.compare(0, expected.size(), expected) == 0,
       "%ls: \"%ls\", expected \"%ls\"", test.parameters, problem.c_str(), test.problem);
  }
  ok(installer_support::SetupSwitchesProblem(L"setup.exe /S", L"").empty(),
     "an unquoted program name is read as a switch");
}

void InstallDestination() {
  AbsoluteFolders();
  SetupSwitches();
  DestinationCheck();
  ReplacementWithStaged();
  ProgramLeavesFirstAndComesLast();
  NoLinkFollowed();
  FolderIdentity();
}

// Started as the user: by this process, and, where the session's desktop
// shell offers its automation, through it.
void StartAsUser() {
  TestFolder folder(L"start");
  const std::wstring program = folder.CopyOfThisProgram(L"started.exe");
  const std::wstring shell_program = folder.CopyOfThisProgram(L"started by the shell.exe");
  const std::wstring user_program = folder.CopyOfThisProgram(L"started as the user.exe");
  const bool elevated = installer_support::IsElevated();
  std::printf("this run is %s\n", elevated ? "elevated" : "not elevated");
  const struct {
    const wchar_t* route;
    std::wstring program;
    installer_support::StartRoute (*start)(const std::wstring&, const std::wstring&);
    installer_support::StartRoute expected;
    bool started_by_this_process;
  } rows[] = {
      {L"this process", program, installer_support::StartThroughThisProcess,
       installer_support::StartRoute::kThisProcess, true},
      // Wine's desktop (explorer.exe) offers the shell's automation.
      {L"the desktop shell", shell_program, installer_support::StartThroughDesktopShell,
       installer_support::StartRoute::kDesktopShell, false},
      {L"as the user", user_program, installer_support::StartAsUser,
       elevated ? installer_support::StartRoute::kDesktopShell
                : installer_support::StartRoute::kThisProcess,
       !elevated},
  };
  // The started copy's working folder is its own, not this run's.
  ok(_wcsicmp(CurrentDirectory().c_str(), folder.path().c_str()) != 0,
     "the test runs in the started program's folder");
  // Now and then, in whole runs of the suite, Wine's desktop shell refuses
  // its automation for a moment: a route is tried again before it counts as
  // failed. A route that does not work fails every attempt.
  constexpr int kAttempts = 3;
  constexpr DWORD kBetweenAttemptsMs = 2000;
  for (const auto& row : rows) {
    const std::wstring note = row.program + L".started";
    bool started = false;
    int attempts = 0;
    const ULONGLONG first_attempt = GetTickCount64();
    while (!started && attempts < kAttempts) {
      if (attempts++ > 0) Sleep(kBetweenAttemptsMs);
      started = row.start(row.program, folder.path()) == row.expected;
    }
    const ULONGLONG attempts_ms = GetTickCount64() - first_attempt;
    ok(started, "%ls: not started in %d attempts, %llu ms (explorer.exe runs %d times)", row.route,
       attempts, attempts_ms, started ? 0 : CountProcessesNamed(L"explorer.exe"));
    if (started && attempts > 1) {
      std::printf("%ls: started at attempt %d, after %llu ms\n", row.route, attempts, attempts_ms);
    }
    ok(test::WaitUntil(
           [&note] { return GetFileAttributesW(note.c_str()) != INVALID_FILE_ATTRIBUTES; }),
       "%ls: the program did not run", row.route);
    FILE* file = _wfopen(note.c_str(), L"r");
    unsigned long parent = 0;
    char folder_noted[MAX_PATH * 3] = {};
    std::string processes_noted;
    if (file != nullptr) {
      ok(std::fscanf(file, "%lu\n", &parent) == 1, "%ls: no parent noted", row.route);
      ok(std::fgets(folder_noted, sizeof(folder_noted), file) != nullptr, "%ls: no folder noted",
         row.route);
      folder_noted[std::strcspn(folder_noted, "\n")] = '\0';
      char chunk[512];
      while (std::fgets(chunk, sizeof(chunk), file) != nullptr) processes_noted += chunk;
      std::fclose(file);
    }
    DeleteFileW(note.c_str());
    ok((parent == GetCurrentProcessId()) == row.started_by_this_process,
       "%ls: started by process %lu (this one is %lu)", row.route, parent, GetCurrentProcessId());
    if (!row.started_by_this_process) {
      const std::wstring parent_name = ProcessName(parent);
      ok(_wcsicmp(parent_name.c_str(), L"explorer.exe") == 0,
         "%ls: started by process %lu (%ls), not by the desktop shell, at attempt %d of the "
         "route; %s",
         row.route, parent, parent_name.c_str(), attempts,
         processes_noted.empty() ? "the started copy found its parent" : processes_noted.c_str());
    }
    ok(_wcsicmp(test::Widen(folder_noted).c_str(), folder.path().c_str()) == 0,
       "%ls: started in %s, not in its folder %ls", row.route, folder_noted, folder.path().c_str());
  }
}

// Whether HKCU's key has a value of that name.
bool UserValueExists(const wchar_t* key, const wchar_t* name) {
  return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

void SetUserValue(const wchar_t* key, const wchar_t* name, DWORD type, const void* data,
                  DWORD size) {
  HKEY opened = nullptr;
  ok(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                     nullptr) == ERROR_SUCCESS,
     "cannot create HKCU\\%ls", key);
  ok(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS,
     "cannot set %ls in HKCU\\%ls", name, key);
  RegCloseKey(opened);
}

// The user's autostart value goes, with its StartupApproved twin, when its
// command starts the program, however it spells the program's path; one
// that starts another program, or a program that is not there, stays.
void Autostart() {
  using installer_support::kRunKey;
  using installer_support::kStartupApprovedRunKey;
  TestFolder folder(L"autostart");
  const std::wstring program = folder.CopyOfThisProgram(L"tunora program.exe");
  const std::wstring other = folder.CopyOfThisProgram(L"other.exe");
  SetEnvironmentVariableW(L"TUNORA_TEST_AUTOSTART_FOLDER", folder.path().c_str());
  const wchar_t name[] = L"Tunora autostart test";
  const struct {
    const wchar_t* what;
    std::wstring command;
    DWORD type;
    bool removed;
  } rows[] = {
      {L"quoted, with an argument", L"\"" + program + L"\" --minimized", REG_SZ, true},
      {L"unquoted, its path with a space", L"  " + program + L" --minimized", REG_SZ, true},
      {L"short (8.3)", ShortPath(program) + L" --minimized", REG_SZ, true},
      {L"another case", Uppercase(program), REG_SZ, true},
      {L"an environment variable", L"\"%TUNORA_TEST_AUTOSTART_FOLDER%\\tunora program.exe\"",
       REG_EXPAND_SZ, true},
      {L"another program, given ours as its argument", L"\"" + other + L"\" \"" + program + L"\"",
       REG_SZ, false},
      {L"unquoted, another program", other + L" " + program, REG_SZ, false},
      {L"a program that is not there", L"\"" + folder.path() + L"\\gone.exe\"", REG_SZ, false},
  };
  // Task Manager's twin: 12 bytes, the first 2 for enabled.
  const BYTE approved[12] = {2};
  for (const auto& row : rows) {
    SetUserValue(kRunKey, name, row.type, row.command.c_str(),
                 static_cast<DWORD>((row.command.size() + 1) * sizeof(wchar_t)));
    SetUserValue(kStartupApprovedRunKey, name, REG_BINARY, approved, sizeof(approved));
    std::wstring command;
    const AutostartRemoval removal = installer_support::RemoveAutostartOf(name, program, &command);
    ok(removal == (row.removed ? AutostartRemoval::kRemoved : AutostartRemoval::kOtherProgram),
       "%ls (%ls): outcome %d", row.what, row.command.c_str(), static_cast<int>(removal));
    ok(command == row.command || row.type == REG_EXPAND_SZ, "%ls: the command read was %ls",
       row.what, command.c_str());
    ok(UserValueExists(kRunKey, name) != row.removed, "%ls: the Run value %ls", row.what,
       row.removed ? L"stayed" : L"went");
    ok(UserValueExists(kStartupApprovedRunKey, name) != row.removed, "%ls: its twin %ls", row.what,
       row.removed ? L"stayed" : L"went");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedRunKey, name);
  }
  ok(installer_support::RemoveAutostartOf(name, program, nullptr) == AutostartRemoval::kNone,
     "no value, and yet not kNone");
  // Ours without a twin (Task Manager writes one only once it is shown).
  const std::wstring quoted = L"\"" + program + L"\"";
  SetUserValue(kRunKey, name, REG_SZ, quoted.c_str(),
               static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t)));
  ok(installer_support::RemoveAutostartOf(name, program, nullptr) == AutostartRemoval::kRemoved,
     "a value without its twin was not removed");
  ok(!UserValueExists(kRunKey, name), "a value without its twin stayed");
}

// The log's path on the command line, however it is quoted and whatever
// follows; lines appended in UTF-8; a log that cannot be opened is none.
void InstallLog() {
  const struct {
    const wchar_t* command_line;
    const wchar_t* path;
  } rows[] = {
      {L"setup.exe /S /LOG=C:\\logs\\setup.log", L"C:\\logs\\setup.log"},
      {L"setup.exe /S /log=C:\\a b\\setup.log /CloseTunora /D=C:\\x", L"C:\\a b\\setup.log"},
      {L"setup.exe /S \"/LOG=C:\\a b\\setup.log\" /D=C:\\x", L"C:\\a b\\setup.log"},
      {L"setup.exe /S /LOG=\"C:\\a b\\setup.log\" /CloseTunora", L"C:\\a b\\setup.log"},
      {L"\"C:\\T\\uninstall-in-place.exe\" /S /LOG=C:\\u.log _?=C:\\T", L"C:\\u.log"},
      {L"setup.exe /S /D=C:\\no/LOG=here", L""},
      {L"setup.exe /S", L""},
  };
  for (const auto& row : rows) {
    const std::wstring path = installer_support::LogPathOfCommandLine(row.command_line);
    ok(path == row.path, "%ls: log path \"%ls\", expected \"%ls\"", row.command_line, path.c_str(),
       row.path);
  }

  TestFolder folder(L"log");
  const std::wstring path = folder.path() + L"\\r\u00e9sum\u00e9.log";
  for (int run = 0; run < 2; ++run) {
    installer_support::InstallLog log;
    ok(log.Open(path), "cannot open %ls: error %lu", path.c_str(), GetLastError());
    log.Line(L"run " + std::to_wstring(run) + L" \u00e9t\u00e9");
  }
  FILE* file = _wfopen(path.c_str(), L"rb");
  ok(file != nullptr, "no log written at %ls", path.c_str());
  std::string text;
  if (file != nullptr) {
    char buffer[512];
    for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
      text.append(buffer, read);
    std::fclose(file);
  }
  ok(text.find(" run 0 \xc3\xa9t\xc3\xa9\r\n") != std::string::npos &&
         text.find(" run 1 \xc3\xa9t\xc3\xa9\r\n") > text.find(" run 0 "),
     "the log does not hold both runs' lines in UTF-8: %s", text.c_str());

  installer_support::InstallLog unwritable;
  ok(!unwritable.Open(folder.path() + L"\\no such folder\\setup.log"), "a log in no folder opened");
  unwritable.Line(L"lost");
  ok(!unwritable.is_open(), "an unopened log is open");
  ok(installer_support::DescribeExitCode(6).rfind(L"6 LATER_VERSION (", 0) == 0,
     "code 6 described as %ls", installer_support::DescribeExitCode(6).c_str());
  ok(installer_support::DescribeExitCode(77) == L"77", "an unknown code described as %ls",
     installer_support::DescribeExitCode(77).c_str());
}

// The machine's own architecture is this program's, which no layer
// emulates here: the ARM64 setup's check reads it (under the x64 Wine, x64).
void NativeMachineIsThisProgramsMachine() {
  const auto* image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto& nt = *reinterpret_cast<const IMAGE_NT_HEADERS64*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const wchar_t* expected = nt.FileHeader.Machine == IMAGE_FILE_MACHINE_ARM64   ? L"arm64"
                            : nt.FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64 ? L"x64"
                                                                                : L"?";
  const std::wstring machine = installer_support::NativeMachine();
  ok(machine == expected, "native machine %ls, this program's %ls", machine.c_str(), expected);
}

}  // namespace

// A copy of this program started with no arguments (by StartAsUser) notes
// the process that started it and its working folder beside itself, in
// "<program>.started".
int RecordStart() {
  // Twice in loaded runs this noted parent 0: the snapshot did not show this
  // process with its parent. It is looked for again, for a second at most.
  constexpr int kSnapshots = 40;
  constexpr DWORD kBetweenSnapshotsMs = 25;
  DWORD parent = 0;
  for (int snapshot = 0; parent == 0 && snapshot < kSnapshots; ++snapshot) {
    if (snapshot > 0) Sleep(kBetweenSnapshotsMs);
    for (const PROCESSENTRY32W& entry : RunningProcesses()) {
      if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
  }
  // Written aside and then renamed, so the test never reads a note half written.
  const std::wstring note_path = ThisProgram() + L".started";
  const std::wstring draft_path = note_path + L".draft";
  FILE* note = _wfopen(draft_path.c_str(), L"w");
  if (note == nullptr) return 1;
  std::fprintf(note, "%lu\n%s\n", parent, test::Narrow(CurrentDirectory()).c_str());
  // No parent found: the processes as the snapshot showed them, for the
  // test to tell.
  if (parent == 0) {
    std::fprintf(note, "this process is %lu; the processes:", GetCurrentProcessId());
    for (const PROCESSENTRY32W& entry : RunningProcesses()) {
      std::fprintf(note, " %lu (%s, parent %lu)", entry.th32ProcessID,
                   test::Narrow(entry.szExeFile).c_str(), entry.th32ParentProcessID);
    }
  }
  std::fclose(note);
  return MoveFileExW(draft_path.c_str(), note_path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// A copy of this program named as the NSIS setup's in-place uninstaller
// stands in for an earlier version's uninstaller: it ends with the exit code
// in TUNORA_TEST_UNINSTALLER_EXIT_CODE, having done nothing; "hang" makes it
// hang as a hung uninstaller would, for 10 minutes at most.
int EndAsEarlierUninstaller() {
  wchar_t code[16] = {};
  GetEnvironmentVariableW(L"TUNORA_TEST_UNINSTALLER_EXIT_CODE", code, 16);
  if (std::wcscmp(code, L"hang") == 0) Sleep(10 * 60 * 1000);
  return static_cast<int>(std::wcstoul(code, nullptr, 10));
}

// A run that holds the run lock, in a thread of its own: it takes the lock,
// says so, and lets go when told (an ended run's hold goes with it).
struct LockHolder {
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  installer_support::RunLock::Outcome outcome = installer_support::RunLock::Outcome::kUnavailable;

  static DWORD WINAPI Hold(void* context) {
    auto* holder = static_cast<LockHolder*>(context);
    installer_support::RunLock lock;
    holder->outcome = lock.Take(0).outcome;
    SetEvent(holder->taken);
    WaitForSingleObject(holder->release, INFINITE);
    return 0;
  }
};

// While another run holds the lock, taking it times out; once that run has
// let go, it is taken, and held until released.
void RunLockExcludes() {
  using installer_support::RunLock;
  LockHolder holder;
  HANDLE thread = CreateThread(nullptr, 0, LockHolder::Hold, &holder, 0, nullptr);
  ok(thread != nullptr && WaitForSingleObject(holder.taken, 10000) == WAIT_OBJECT_0,
     "the holding run did not start");
  ok(holder.outcome == RunLock::Outcome::kTaken, "the first run did not get the lock");
  RunLock lock;
  const RunLock::Attempt refused = lock.Take(200);
  ok(refused.outcome == RunLock::Outcome::kHeldElsewhere && !lock.held(),
     "a second run got past the held lock (outcome %d, error %lu)",
     static_cast<int>(refused.outcome), refused.error);
  SetEvent(holder.release);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  const RunLock::Attempt taken = lock.Take(RunLock::kWaitMs);
  ok(taken.outcome == RunLock::Outcome::kTaken && lock.held(),
     "the lock let go of was not taken (outcome %d, error %lu)", static_cast<int>(taken.outcome),
     taken.error);

  // Now this run holds it: another is kept out until it lets go.
  LockHolder second;
  HANDLE second_thread = CreateThread(nullptr, 0, LockHolder::Hold, &second, 0, nullptr);
  WaitForSingleObject(second.taken, 10000);
  ok(second.outcome == RunLock::Outcome::kHeldElsewhere,
     "another run took the lock this one holds");
  SetEvent(second.release);
  WaitForSingleObject(second_thread, 10000);
  CloseHandle(second_thread);
  lock.Release();
  ok(!lock.held(), "the released lock is still held");
  for (HANDLE event : {holder.taken, holder.release, second.taken, second.release}) {
    CloseHandle(event);
  }

  // Made by another account's run, which grants this user only waiting and
  // letting go: waited for, and taken once that run lets go.
  struct OtherAccountsRun {
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = nullptr;
    static DWORD WINAPI Hold(void* context) {
      auto* run = static_cast<OtherAccountsRun*>(context);
      run->mutex = test::CreateAnotherAccountsMutex(RunLock::kName);
      SetEvent(run->taken);
      WaitForSingleObject(run->release, INFINITE);
      ReleaseMutex(run->mutex);
      return 0;
    }
  } other;
  HANDLE other_thread = CreateThread(nullptr, 0, OtherAccountsRun::Hold, &other, 0, nullptr);
  WaitForSingleObject(other.taken, 10000);
  SetLastError(0xdeadbeef);
  HANDLE created = CreateMutexW(nullptr, FALSE, RunLock::kName);
  const DWORD refused_error = GetLastError();
  if (created != nullptr) CloseHandle(created);
  ok(other.mutex != nullptr && created == nullptr && refused_error == ERROR_ACCESS_DENIED,
     "the other account's lock is not refused to CreateMutexW (error %lu)", refused_error);
  const RunLock::Attempt waited = lock.Take(200);
  ok(waited.outcome == RunLock::Outcome::kHeldElsewhere,
     "another account's held lock: outcome %d (error %lu), expected held elsewhere",
     static_cast<int>(waited.outcome), waited.error);
  SetEvent(other.release);
  const RunLock::Attempt after = lock.Take(RunLock::kWaitMs);
  ok(after.outcome == RunLock::Outcome::kTaken,
     "another account's lock let go of: outcome %d (error %lu), expected taken",
     static_cast<int>(after.outcome), after.error);
  lock.Release();
  WaitForSingleObject(other_thread, 10000);
  CloseHandle(other_thread);
  CloseHandle(other.mutex);
  CloseHandle(other.taken);
  CloseHandle(other.release);

  // A run that ended holding the lock (killed) left it abandoned: the next
  // run takes it at once, and goes on.
  struct EndedRun {
    RunLock lock;
    RunLock::Outcome outcome = RunLock::Outcome::kUnavailable;
    static DWORD WINAPI EndHolding(void* context) {
      auto* run = static_cast<EndedRun*>(context);
      run->outcome = run->lock.Take(0).outcome;
      return 0;  // without letting go: the thread's end abandons it
    }
  } ended;
  HANDLE ended_thread = CreateThread(nullptr, 0, EndedRun::EndHolding, &ended, 0, nullptr);
  WaitForSingleObject(ended_thread, 10000);
  CloseHandle(ended_thread);
  ok(ended.outcome == RunLock::Outcome::kTaken,
     "the run that was to end holding the lock did not get it");
  const RunLock::Attempt after_abandoned = lock.Take(0);
  ok(after_abandoned.outcome == RunLock::Outcome::kTaken && lock.held(),
     "a lock left abandoned by an ended run: outcome %d (error %lu), expected taken",
     static_cast<int>(after_abandoned.outcome), after_abandoned.error);
  lock.Release();
}

// While a run holds the lock, the install's uninstallers that run wait for
// it: those still running after the wait are named, those that end within
// it are not, and a program held open by another process (no uninstall)
// is left to the file checks. Each as the installers call it, with a short
// wait.
void UninstallsWaitingForLock() {
  constexpr DWORD kWaitMs = 500;
  TestFolder folder(L"uninstalls waiting");
  const std::wstring launcher = folder.CopyOfThisProgram(L"uninstall.exe");
  const std::wstring in_place = folder.CopyOfThisProgram(L"uninstall-in-place.exe");
  const std::vector<std::wstring> programs = {launcher, in_place};

  std::vector<DWORD> waiting = installer_support::UninstallsWaitingForLock(programs, kWaitMs);
  ok(waiting.empty(), "no uninstall runs, yet %zu are named", waiting.size());
  {
    // An uninstaller that waits (for a lock it never gets, here), and one
    // that ends at once (a copy of this program by the in-place
    // uninstaller's name does).
    Child waits(launcher, L"hangs");
    ok(waits.WaitForWindow(), "the waiting uninstaller did not come up");
    Child ends(in_place, L"exits");
    waiting = installer_support::UninstallsWaitingForLock(programs, kWaitMs);
    ok(waiting.size() == 1 && waiting[0] == waits.pid(),
       "named %zu processes (first %lu), expected the waiting uninstaller %lu only", waiting.size(),
       waiting.empty() ? 0UL : waiting[0], waits.pid());
    ok(ends.HasEnded(), "the ending uninstaller has not ended");
  }
  {
    // A program held without sharing by a process that runs another image.
    const std::wstring held_marker = folder.path() + L"\\held";
    Child holder(ThisProgram(), L"holds", launcher + L"\" \"" + held_marker);
    ok(test::WaitUntil(
           [&] { return GetFileAttributesW(held_marker.c_str()) != INVALID_FILE_ATTRIBUTES; }),
       "the program was not held");
    waiting = installer_support::UninstallsWaitingForLock(programs, kWaitMs);
    ok(waiting.empty(), "a holder of the program that is no uninstall was named an uninstall");
    ok(installer_support::FileInUseError(launcher) != 0, "the held program is not in use");
    DeleteFileW(held_marker.c_str());
  }
}

int main(int argc, char** argv) {
  if (argc == 1 && std::wcsstr(ThisProgram().c_str(), L"\\started") != nullptr)
    return RecordStart();
  const std::wstring program = ThisProgram();
  const std::wstring uninstaller_name = L"\\uninstall-in-place.exe";
  if (program.size() > uninstaller_name.size() &&
      _wcsicmp(program.c_str() + program.size() - uninstaller_name.size(),
               uninstaller_name.c_str()) == 0) {
    return EndAsEarlierUninstaller();
  }
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (std::strcmp(argv[2], "notes_impostor") == 0) {
      if (RunsImpostor() && wide_count >= 4) {
        CloseHandle(CreateFileW(wide[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      }
      return 0;
    }
    return RunChild(argv[2], wide_count >= 4 ? wide[3] : L"", wide_count >= 5 ? wide[4] : L"",
                    wide_count >= 6 ? wide[5] : L"");
  }
  return test::RunTests(argc, argv,
                        {{"identity_by_spelling", IdentityBySpelling},
                         {"identity_comparison", IdentityComparison},
                         {"closing", Closing},
                         {"no_ending_after_a_late_answer", NoEndingAfterALateAnswer},
                         {"only_the_copies_windows", OnlyTheCopiesWindows},
                         {"file_held_without_sharing", FileHeldWithoutSharing},
                         {"bounded_run_ends_what_it_started", BoundedRunEndsWhatItStarted},
                         {"removal_by_identity", RemovalByIdentity},
                         {"install_hold", InstallHold},
                         {"hold_beside_another_copy", HoldBesideAnotherCopy},
                         {"hold_against_starting_copies", HoldAgainstStartingCopies},
                         {"temporary_copy_goes", TemporaryCopyGoes},
                         {"temporary_copy_against_writer", TemporaryCopyAgainstWriter},
                         {"access_control_built", AccessControlBuilt},
                         {"start_as_user", StartAsUser},
                         {"autostart", Autostart},
                         {"install_log", InstallLog},
                         {"install_destination", InstallDestination},
                         {"replacement_killed_at_each_step", ReplacementKilledAtEachStep},
                         {"run_lock_excludes", RunLockExcludes},
                         {"uninstalls_waiting_for_lock", UninstallsWaitingForLock},
                         {"native_machine", NativeMachineIsThisProgramsMachine}});
}
