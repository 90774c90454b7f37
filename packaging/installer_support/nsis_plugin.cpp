// installer_support.dll: the library's steps as an NSIS plugin, for the
// setup's and the uninstaller's scripts. Each function takes its arguments
// from the script's stack and pushes its result, as strings:
//   installer_support::FindTunora <image> <image>   -> copies found (an image may be "")
//   installer_support::CloseTunora                  -> copies still running
//   installer_support::TerminateTunora              -> copies still running
//   installer_support::FileInUse <path>             -> 0, or the error opening it gave
//   installer_support::HoldFiles <program> <program>
//       -> the program that could not be held (or ""), and on top "held", "running"
//          (a copy of them runs: close it first) or the error holding the program gave
//   installer_support::HoldProgram <path>           -> 0 (held, or not there), or the
//                                                      error holding it gave
//   installer_support::ReleaseProgram <path>
//   installer_support::ReleaseHold
//   installer_support::IsElevated                   -> 1 or 0
//   installer_support::NativeMachine                -> arm64, x64, x86 or unknown
//   installer_support::SameFile <path> <path>       -> 1 the same file or folder, else 0
//   installer_support::ProtectMachineInstallFolder <folder>
//                                                   -> 0, or the system's error
//   installer_support::StartByThisProcess <program> <folder>  -> 1 started, 0 not
//   installer_support::StartAsUser <program> <folder>         -> 1 started, 0 not
//   installer_support::RunElevated <program> <parameters>
//                                                   -> its exit code, "" not started
//   installer_support::RunEarlierUninstaller <program> <parameters>
//       -> what became of it ("ended with <code>", or why it did not), and on top
//          its exit code, "" when it did not end by itself
//   installer_support::RemoveOnceEnded <file> <file> <folder> <folders>
//                                                   -> 1 started, 0 not
//   installer_support::SetupSwitchesProblem <$INSTDIR as NSIS set it>
//                                                   -> why the switches cannot run, "" they hold
//   installer_support::HoldsInstall <folder> <name> <name> <name>
//                                                   -> 1, 0, or why it cannot be told
//   installer_support::MissingFolders <folder>      -> <folders>
//   installer_support::RemoveEmptyFolders <folders>
//   installer_support::CheckDestination <folder> <bytes> <files>
//                                                   -> 0, or the error that refused it
//   installer_support::DiskFull <folder>            -> 1 its volume is full now, else 0
//   installer_support::FolderWriteError <file>      -> 0, or the error that writing a new
//                                                      file beside it met
//   installer_support::ReplaceWithStaged <staging> <folder> <aside> <1 all aside | 0>
//                                                   -> 0, or the error of the step that failed,
//                                                      and on top 1 when all was undone, else 0
//   installer_support::MergeBack <aside> <folder> <1 the install | 0 replaced>
//                                                   -> 0, or the first error
//   installer_support::RemoveFromFolder <folder> <name>  -> 0, or the error
//   installer_support::CreateStagingFolder <folder> <name>  -> 0, or the error
//   installer_support::RemoveAutostart <value name> <program>
//                                                   -> 1 removed, 0 not
//   installer_support::TakeRunLock                  -> 1 taken, 0 another run holds it
//   installer_support::UninstallsWaiting <program> <program>
//                                                   -> uninstalls that wait for this run
//   installer_support::ReleaseRunLock
//   installer_support::OpenLog <what this run is>
//   installer_support::Log <text>
//   installer_support::LogProblem <text>
//   installer_support::LogFiles <folder>
// <folders> is a list of folders, each followed by "|", which no path holds.
// OpenLog opens the log that /LOG=<file> on the command line asks for, if
// any, and logs what the run is and its command line; from then on each
// function logs its step, LogProblem keeps its text as the reason the run
// may end short of done, LogFiles logs the files in the folder, and the last
// line, once the installer ends, is its exit code (InstallLog).
// RemoveOnceEnded records the files' identities now, and starts rundll32.exe
// on a copy of this library in a temporary folder (RemoveAfterExitW), which
// removes them, if they are still those files, and then each folder if
// empty (the second is a list, <folders>), once this process has ended.
// The calling convention is NSIS's documented plugin interface: a cdecl
// function given the parent window, the size of a script string, the
// script's variables, the top of its string stack and a table of the
// installer's services.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "autostart.h"
#include "access_control.h"
#include "bounded_run.h"
#include "elevated_run.h"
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

namespace {

// One string on the script's stack: the link to the one below it, then
// the text, allocated with room for a whole script string.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};

// The installer's services a plugin may call; only the last one, which
// keeps the plugin loaded until the installer ends, is used, and the
// installer's state (execution_flags) is read.
using PluginCallback = UINT_PTR(__cdecl*)(int message);
struct ExtraParameters {
  // Laid out as the installer passes them; the first three are not called.
  const int* execution_flags;
  // cppcheck-suppress unusedStructMember
  int(WINAPI* execute_code_segment)(int, HWND);
  // cppcheck-suppress unusedStructMember
  void(WINAPI* validate_file_name)(wchar_t*);
  int(WINAPI* register_plugin_callback)(HMODULE, PluginCallback);
};

// The script's stack for one call.
class ScriptStack {
 public:
  ScriptStack(int string_size, StackEntry** top) : string_size_(string_size), top_(top) {}

  std::wstring Pop() {
    StackEntry* entry = *top_;
    if (entry == nullptr) return L"";
    std::wstring text(entry->text);
    *top_ = entry->next;
    GlobalFree(entry);
    return text;
  }

  void Push(const std::wstring& text) {
    const size_t size = sizeof(StackEntry) + static_cast<size_t>(string_size_) * sizeof(wchar_t);
    auto* entry = static_cast<StackEntry*>(GlobalAlloc(GPTR, size));
    if (entry == nullptr) return;
    lstrcpynW(entry->text, text.c_str(), string_size_);
    entry->next = *top_;
    *top_ = entry;
  }

  void Push(size_t number) { Push(std::to_wstring(number)); }
  void Push(bool flag) { Push(std::wstring(flag ? L"1" : L"0")); }

 private:
  int string_size_;
  StackEntry** top_;
};

HMODULE plugin_module = nullptr;
installer_support::InstallLog install_log;
// The installer's state, as NSIS's plugin interface 1.0 lays it out (an
// array of ints): its version, and the exit code that SetErrorLevel gave
// (-1 while none has).
const int* execution_flags = nullptr;
constexpr size_t kPluginInterfaceVersionFlag = 7;
constexpr size_t kErrorLevelFlag = 11;
constexpr int kPluginInterface10 = 0x00010000;
// The message the installer sends its plugins as it ends.
constexpr int kUnloadMessage = 0;
// What one installer run holds between the calls of its script.
std::optional<installer_support::RunningCopies> running_copies;
installer_support::InstallHold install_hold;
installer_support::RunLock run_lock;

// The last line of the log, as the installer ends: its exit code (the one
// SetErrorLevel gave, which the scripts give on every end but a cancelled
// wizard's), and, short of done, the problem that the run met last.
std::wstring ExitLine() {
  if (execution_flags == nullptr ||
      execution_flags[kPluginInterfaceVersionFlag] != kPluginInterface10) {
    return L"exit code not known to the log (an installer of another plugin interface)";
  }
  const int level = execution_flags[kErrorLevelFlag];
  DWORD code = level == -1 ? 1 : static_cast<DWORD>(level);
  // EXIT_START_TUNORA_FLAG, added by a copy started for elevation.
  constexpr DWORD kStartTunoraFlag = 256;
  std::wstring text;
  if ((code & kStartTunoraFlag) != 0) {
    code &= ~kStartTunoraFlag;
    text = L"exit code " + installer_support::DescribeExitCode(code) +
           L", plus 256: the process that started this one starts Tunora";
  } else {
    text = L"exit code " + installer_support::DescribeExitCode(code);
  }
  if (code != 0 && !install_log.problem().empty()) text += L": " + install_log.problem();
  return text;
}

UINT_PTR __cdecl OnInstallerMessage(int message) {
  if (message == kUnloadMessage) install_log.Line(ExitLine());
  return 0;
}

// Keeps the plugin, and with it what it holds, loaded until the installer
// ends.
void StayLoaded(ExtraParameters* extra) {
  if (extra != nullptr && extra->register_plugin_callback != nullptr) {
    execution_flags = extra->execution_flags;
    extra->register_plugin_callback(plugin_module, OnInstallerMessage);
  }
}

std::wstring ProcessIdsText(const std::vector<DWORD>& ids) {
  std::wstring text;
  for (DWORD id : ids) text += (text.empty() ? L"process " : L", ") + std::to_wstring(id);
  return text;
}

size_t RunningCount() { return running_copies ? running_copies->count() : 0; }

// A step on a file: done (error 0), or refused with the system's error and
// what it says of the processes that hold the file.
void LogFileStep(const std::wstring& path, DWORD error, const std::wstring& done,
                 const wchar_t* refused) {
  if (error == 0) {
    install_log.Line(done);
  } else {
    install_log.Problem(path + refused + L" (error " + std::to_wstring(error) + L"); " +
                        installer_support::HoldersOfFile(path));
  }
}

// Bounds the closing of a Tunora: each session-end message and the wait
// for the copies to end.
constexpr wchar_t kCloseTestBoundVariable[] = L"TUNORA_SETUP_TEST_CLOSE_WAIT_MS";

// Tests only: a bound that a test waits out on purpose (a run lock it
// holds, a Tunora it hangs), shortened to the milliseconds in variable.
DWORD BoundOrTestBound(const wchar_t* variable, DWORD bound) {
  wchar_t test_bound[16] = {};
  if (GetEnvironmentVariableW(variable, test_bound, 16) == 0) return bound;
  return std::wcstoul(test_bound, nullptr, 10);
}

// Tests only: a pause of the milliseconds in variable, where it is set.
void SleepForTest(const wchar_t* variable) {
  const DWORD pause_ms = BoundOrTestBound(variable, 0);
  if (pause_ms > 0) Sleep(pause_ms);
}

// Tests only: a wait, 60 seconds at most, until the file that variable
// names exists, where it is set.
void WaitForFileForTest(const wchar_t* variable) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(variable, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) {
    Sleep(50);
  }
}

std::wstring Copies(size_t count) {
  return std::to_wstring(count) + (count == 1 ? L" copy" : L" copies");
}

void LogStillRunning(const std::wstring& step, size_t still_running) {
  if (still_running == 0) {
    install_log.Line(step + L": none runs now");
    install_log.ClearProblem();
  } else {
    install_log.Problem(step + L": " + Copies(still_running) + L" still running");
  }
}

// Pops a program and its folder, starts the program by start, and pushes
// whether it started.
void StartFromStack(ScriptStack& stack,
                    installer_support::StartRoute (*start)(const std::wstring&,
                                                           const std::wstring&)) {
  const std::wstring program = stack.Pop();
  const std::wstring folder = stack.Pop();
  const installer_support::StartRoute route = start(program, folder);
  switch (route) {
    case installer_support::StartRoute::kThisProcess:
      install_log.Line(L"started " + program + L" again, as the user, by this process");
      break;
    case installer_support::StartRoute::kDesktopShell:
      install_log.Line(L"started " + program + L" again, as the user, through the desktop shell");
      break;
    case installer_support::StartRoute::kNotStarted:
      install_log.Line(L"did not start " + program +
                       L" again: no route as the user (no desktop shell?)");
      break;
  }
  stack.Push(route != installer_support::StartRoute::kNotStarted);
}

std::vector<std::wstring> SplitFolders(const std::wstring& list) {
  std::vector<std::wstring> folders;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = std::min(list.find(L'|', start), list.size());
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::wstring JoinFolders(const std::vector<std::wstring>& folders) {
  std::wstring list;
  for (const std::wstring& folder : folders) list += folder + L"|";
  return list;
}

}  // namespace

#define NSIS_FUNCTION(name)                                                            \
  extern "C" __declspec(dllexport) void __cdecl name(                                  \
      [[maybe_unused]] HWND parent, int string_size, wchar_t*, StackEntry** stack_top, \
      ExtraParameters* extra)

NSIS_FUNCTION(FindTunora) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  std::vector<installer_support::FileIdentity> images;
  for (int index = 0; index < 2; ++index) {
    const std::wstring path = stack.Pop();
    if (path.empty()) continue;
    const std::optional<installer_support::FileIdentity> identity =
        installer_support::IdentityOfPath(path);
    if (identity) images.push_back(*identity);
  }
  running_copies.emplace(
      std::move(images),
      BoundOrTestBound(kCloseTestBoundVariable,
                       installer_support::RunningCopies::kEndSessionMessageTimeoutMs));
  const size_t found = running_copies->Find();
  if (found == 0) {
    install_log.Line(L"no copy of Tunora runs from the install's files in this session");
  } else {
    install_log.Problem(L"Tunora is running (" + Copies(found) + L": " +
                        ProcessIdsText(running_copies->ProcessIds()) + L")");
  }
  stack.Push(found);
}

NSIS_FUNCTION(CloseTunora) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  size_t still_running = RunningCount();
  if (running_copies) {
    running_copies->AskToEnd();
    still_running = running_copies->WaitForEnd(
        BoundOrTestBound(kCloseTestBoundVariable, installer_support::RunningCopies::kCloseWaitMs));
  }
  LogStillRunning(L"asked Tunora to close (the session-end messages)", still_running);
  stack.Push(still_running);
}

NSIS_FUNCTION(TerminateTunora) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const size_t still_running = running_copies ? running_copies->Terminate() : RunningCount();
  LogStillRunning(L"ended the copies of Tunora that did not close (terminated)", still_running);
  stack.Push(still_running);
}

NSIS_FUNCTION(FileInUse) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring path = stack.Pop();
  const DWORD error = installer_support::FileInUseError(path);
  LogFileStep(path, error, L"checked " + path + L": not in use", L" is in use");
  stack.Push(static_cast<size_t>(error));
}

NSIS_FUNCTION(SetupSwitchesProblem) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(installer_support::SetupSwitchesProblem(GetCommandLineW(), stack.Pop()));
}

NSIS_FUNCTION(HoldsInstall) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring folder = stack.Pop();
  std::wstring first = stack.Pop();
  std::wstring second = stack.Pop();
  const std::vector<std::wstring> names = {std::move(first), std::move(second), stack.Pop()};
  const installer_support::RecordedInstallCheck check =
      installer_support::CheckRecordedInstall(folder, names);
  switch (check.state) {
    case installer_support::RecordedInstall::kHeld:
      stack.Push(true);
      break;
    case installer_support::RecordedInstall::kNone:
      if (!folder.empty()) install_log.Line(L"no install in " + folder);
      stack.Push(false);
      break;
    case installer_support::RecordedInstall::kUnreadable: {
      const std::wstring problem = L"the install in " + folder + L" cannot be reached: " +
                                   check.failure.path + L" (" +
                                   installer_support::DescribeError(check.failure.error) + L")";
      install_log.Problem(problem);
      stack.Push(problem);
      break;
    }
  }
}

NSIS_FUNCTION(MissingFolders) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(JoinFolders(installer_support::MissingFolders(stack.Pop())));
}

NSIS_FUNCTION(RemoveEmptyFolders) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  installer_support::RemoveEmptyFolders(SplitFolders(stack.Pop()));
}

NSIS_FUNCTION(CheckDestination) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring folder = stack.Pop();
  installer_support::SpaceNeeded needed = {};
  needed.bytes = std::wcstoull(stack.Pop().c_str(), nullptr, 10);
  needed.files = std::wcstoull(stack.Pop().c_str(), nullptr, 10);
  const installer_support::DestinationCheck check =
      installer_support::CheckDestination(folder, needed);
  const DWORD error = check.failure.error;
  if (error == ERROR_DISK_FULL) {
    install_log.Problem(folder + L" has no room: " + std::to_wstring(check.bytes_needed) +
                        L" bytes needed, " + std::to_wstring(check.bytes_free) + L" free");
  } else if (error != 0) {
    install_log.Problem(folder + L" cannot be created or written: " + check.failure.path + L" (" +
                        installer_support::DescribeError(error) + L")");
  } else {
    install_log.Line(folder + L" can be written and has room: " +
                     std::to_wstring(check.bytes_needed) + L" bytes needed, " +
                     std::to_wstring(check.bytes_free) + L" free");
  }
  stack.Push(static_cast<size_t>(error));
}

NSIS_FUNCTION(FolderWriteError) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring file = stack.Pop();
  const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
  const installer_support::PathError failure = installer_support::FolderWriteError(folder);
  if (failure.error != 0) {
    install_log.Problem(folder + L" cannot be written: " + failure.path + L" (" +
                        installer_support::DescribeError(failure.error) + L")");
  }
  stack.Push(static_cast<size_t>(failure.error));
}

NSIS_FUNCTION(DiskFull) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring folder = stack.Pop();
  const DWORD error = installer_support::VolumeFullError(folder);
  if (error != 0) {
    install_log.Problem(L"the disk of " + folder + L" is full: a write of " +
                        std::to_wstring(installer_support::kFullProbeBytes) +
                        L" bytes there failed (" + installer_support::DescribeError(error) + L")");
  }
  stack.Push(error != 0);
}

NSIS_FUNCTION(ReplaceWithStaged) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring staging = stack.Pop();
  const std::wstring folder = stack.Pop();
  const std::wstring aside = stack.Pop();
  const bool move_all_aside = stack.Pop() == L"1";
  // Tests only: the moves start late, as on a slow disk, while the run
  // holds what it replaces: once the test has done what it does meanwhile.
  WaitForFileForTest(L"TUNORA_SETUP_TEST_REPLACE_AFTER");
  const installer_support::Replacement replacement = installer_support::ReplaceWithStaged(
      staging, folder, aside, move_all_aside, install_log.kept_file(), &install_hold);
  const installer_support::PathError& failure = replacement.failure;
  const std::wstring steps = L" (" + std::to_wstring(replacement.steps) + L" steps)";
  if (failure.error == 0) {
    install_log.Line(L"moved the new files from " + staging + L" into " + folder + steps);
    if (replacement.leftover.error != 0) {
      install_log.Problem(L"removing " + replacement.leftover.path + L" failed (" +
                          installer_support::DescribeError(replacement.leftover.error) + L")");
    }
  } else {
    std::wstring problem = L"moving the new files into " + folder + L" failed at " + failure.path +
                           L" (" + installer_support::DescribeError(failure.error) + L")" + steps;
    if (replacement.not_undone.empty()) {
      problem += L"; every step was undone";
    } else {
      problem += L"; " + std::to_wstring(replacement.not_undone.size()) +
                 L" could not be undone, the install may be incomplete:";
      for (const installer_support::PathError& left : replacement.not_undone) {
        problem += L" " + left.path + L" (" + installer_support::DescribeError(left.error) + L");";
      }
      problem.pop_back();
    }
    install_log.Problem(problem);
  }
  stack.Push(replacement.not_undone.empty());
  stack.Push(static_cast<size_t>(failure.error));
}

NSIS_FUNCTION(MergeBack) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring aside = stack.Pop();
  const std::wstring folder = stack.Pop();
  const installer_support::AsideFiles which = stack.Pop() == L"1"
                                                  ? installer_support::AsideFiles::kInstall
                                                  : installer_support::AsideFiles::kReplaced;
  const installer_support::PathError failure =
      installer_support::MergeBack(aside, folder, which, install_log.kept_file());
  if (failure.error == 0) {
    install_log.Line(L"moved what " + aside + L" held back into " + folder);
  } else {
    install_log.Problem(L"moving the files of " + aside + L" back into " + folder + L" failed at " +
                        failure.path + L" (" + installer_support::DescribeError(failure.error) +
                        L")");
  }
  stack.Push(static_cast<size_t>(failure.error));
}

NSIS_FUNCTION(RemoveFromFolder) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring folder = stack.Pop();
  const std::wstring name = stack.Pop();
  const installer_support::PathError failure =
      installer_support::RemoveFromFolder(folder, name, install_log.kept_file());
  if (failure.error == 0) {
    install_log.Line(L"no " + name + L" in " + folder + L" now");
  } else {
    const std::wstring problem = L"removing " + name + L" from " + folder + L" failed at " +
                                 failure.path + L" (" +
                                 installer_support::DescribeError(failure.error) + L")";
    // Removing the staged files of a run that is ending for another reason
    // leaves that reason the run's.
    if (install_log.problem().empty()) {
      install_log.Problem(problem);
    } else {
      install_log.Line(problem);
    }
  }
  stack.Push(static_cast<size_t>(failure.error));
}

NSIS_FUNCTION(CreateStagingFolder) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring folder = stack.Pop();
  const std::wstring name = stack.Pop();
  const installer_support::PathError failure = installer_support::CreateStagingFolder(folder, name);
  if (failure.error == 0) {
    install_log.Line(L"created " + name + L" in " + folder);
  } else {
    install_log.Problem(L"creating " + name + L" in " + folder + L" failed at " + failure.path +
                        L" (" + installer_support::DescribeError(failure.error) + L")");
  }
  stack.Push(static_cast<size_t>(failure.error));
}

NSIS_FUNCTION(HoldFiles) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  std::vector<std::wstring> programs;
  std::vector<installer_support::FileIdentity> images;
  for (int index = 0; index < 2; ++index) {
    std::wstring path = stack.Pop();
    if (path.empty()) continue;
    const std::optional<installer_support::FileIdentity> identity =
        installer_support::IdentityOfPath(path);
    if (identity) images.push_back(*identity);
    programs.push_back(std::move(path));
  }
  installer_support::RunningCopies ours(std::move(images));
  const installer_support::InstallHold::Attempt attempt = install_hold.Take(programs, &ours);
  stack.Push(attempt.program);
  switch (attempt.outcome) {
    case installer_support::InstallHold::Outcome::kHeld:
      // A copy that had come up again is closed by now.
      install_log.ClearProblem();
      install_log.Line(install_hold.holds_instance()
                           ? L"holding Tunora's instance mutex and its programs: nothing starts "
                             L"Tunora from them meanwhile"
                           : L"holding Tunora's programs (another program holds the instance "
                             L"mutex): nothing starts from them meanwhile");
      stack.Push(std::wstring(L"held"));
      break;
    case installer_support::InstallHold::Outcome::kCopiesRunning:
      install_log.Problem(L"a copy of Tunora came up again after it was closed");
      stack.Push(std::wstring(L"running"));
      break;
    case installer_support::InstallHold::Outcome::kProgramInUse:
      LogFileStep(attempt.program, attempt.error, L"", L" cannot be held");
      stack.Push(static_cast<size_t>(attempt.error));
      break;
  }
}

// Holds one more program of the install, beside those HoldFiles holds.
NSIS_FUNCTION(HoldProgram) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring path = stack.Pop();
  const DWORD error = install_hold.HoldProgram(path);
  LogFileStep(path, error, L"holding " + path + L": nothing starts from it meanwhile",
              L" cannot be held");
  stack.Push(static_cast<size_t>(error));
}

NSIS_FUNCTION(ReleaseProgram) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring path = stack.Pop();
  install_hold.ReleaseProgram(path);
  install_log.Line(L"let go of " + path);
}

NSIS_FUNCTION(ReleaseHold) {
  StayLoaded(extra);
  install_hold.ReleaseAll();
  (void)string_size;
  (void)stack_top;
}

NSIS_FUNCTION(IsElevated) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(installer_support::IsElevated());
}

NSIS_FUNCTION(NativeMachine) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(installer_support::NativeMachine());
}

NSIS_FUNCTION(SameFile) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring first = stack.Pop();
  const std::wstring second = stack.Pop();
  stack.Push(installer_support::SameFile(first, second));
}

NSIS_FUNCTION(ProtectMachineInstallFolder) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(static_cast<size_t>(installer_support::ProtectMachineInstallFolder(stack.Pop())));
}

NSIS_FUNCTION(StartByThisProcess) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  StartFromStack(stack, installer_support::StartThroughThisProcess);
}

NSIS_FUNCTION(StartAsUser) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  StartFromStack(stack, installer_support::StartAsUser);
}

NSIS_FUNCTION(RunElevated) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring program = stack.Pop();
  const std::wstring parameters = stack.Pop();
  install_log.Line(L"starting this program again elevated: " + program + L" " + parameters);
  const std::optional<DWORD> exit_code =
      installer_support::RunElevated(program, parameters, parent);
  if (exit_code) {
    install_log.Line(L"the elevated copy ended with " + std::to_wstring(*exit_code));
  } else {
    install_log.Problem(L"the elevated copy was not started (declined, or no rights)");
  }
  stack.Push(exit_code ? std::to_wstring(*exit_code) : std::wstring());
}

// An uninstaller of an earlier version, run silently, has nobody to wait
// for: far more than removing its files takes, and still a bound on a hung
// one, which is ended.
constexpr DWORD kEarlierUninstallWaitMs = 5 * 60 * 1000;

NSIS_FUNCTION(RunEarlierUninstaller) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring program = stack.Pop();
  const std::wstring parameters = stack.Pop();
  const DWORD wait_ms =
      BoundOrTestBound(L"TUNORA_SETUP_TEST_EARLIER_UNINSTALL_WAIT_MS", kEarlierUninstallWaitMs);
  const installer_support::BoundedRun run =
      installer_support::RunWithBound(L"\"" + program + L"\" " + parameters, wait_ms);
  std::wstring what;
  switch (run.outcome) {
    case installer_support::BoundedRun::Outcome::kEnded:
      what = L"ended with " + std::to_wstring(run.code);
      break;
    case installer_support::BoundedRun::Outcome::kNotStarted:
      what = L"could not be started (" + installer_support::DescribeError(run.code) + L")";
      break;
    case installer_support::BoundedRun::Outcome::kTimedOut:
      what = L"did not end within " + std::to_wstring(wait_ms) + L" ms, and was ended";
      break;
    case installer_support::BoundedRun::Outcome::kStillRunning:
      what = L"did not end within " + std::to_wstring(wait_ms) +
             L" ms, and still runs, or what it started does, after it was ended";
      break;
  }
  install_log.Line(L"the earlier version's uninstaller " + program + L" " + what);
  stack.Push(what);
  stack.Push(run.outcome == installer_support::BoundedRun::Outcome::kEnded
                 ? std::to_wstring(run.code)
                 : std::wstring());
}

NSIS_FUNCTION(RemoveOnceEnded) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  installer_support::RemovalPlan plan;
  plan.process_id = GetCurrentProcessId();
  for (int index = 0; index < 2; ++index) {
    std::wstring path = stack.Pop();
    const std::optional<installer_support::FileIdentity> identity =
        installer_support::IdentityOfPath(path);
    if (identity) plan.files.push_back({std::move(path), *identity});
  }
  plan.folders.push_back(stack.Pop());
  for (std::wstring& folder : SplitFolders(stack.Pop())) plan.folders.push_back(std::move(folder));
  wchar_t library[MAX_PATH] = {};
  wchar_t system[MAX_PATH] = {};
  GetModuleFileNameW(plugin_module, library, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring rundll32 = std::wstring(system) + L"\\rundll32.exe";
  const bool started =
      installer_support::StartWithTemporaryCopy(library, [&](const std::wstring& copy) {
        return L"\"" + rundll32 + L"\" \"" + copy + L"\",RemoveAfterExit " + plan.ToArguments();
      });
  install_log.Line(started
                       ? L"the uninstallers and the emptied folders go once this process has ended"
                       : L"could not start the removal of the uninstallers after this process");
  stack.Push(started);
}

NSIS_FUNCTION(RemoveAutostart) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring value_name = stack.Pop();
  const std::wstring program = stack.Pop();
  std::wstring command;
  const installer_support::AutostartRemoval removal =
      installer_support::RemoveAutostartOf(value_name, program, &command);
  const std::wstring value = L"the user's autostart value " + value_name;
  switch (removal) {
    case installer_support::AutostartRemoval::kNone:
      install_log.Line(value + L": none");
      break;
    case installer_support::AutostartRemoval::kRemoved:
      install_log.Line(L"removed " + value + L" (" + command + L") and its StartupApproved twin");
      break;
    case installer_support::AutostartRemoval::kOtherProgram:
      install_log.Line(L"kept " + value + L": it starts another program (" + command + L")");
      break;
    case installer_support::AutostartRemoval::kFailed:
      install_log.Line(L"could not remove " + value + L" (" + command + L")");
      break;
  }
  stack.Push(removal == installer_support::AutostartRemoval::kRemoved);
}

NSIS_FUNCTION(TakeRunLock) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const DWORD wait_ms =
      BoundOrTestBound(L"TUNORA_SETUP_TEST_RUN_LOCK_WAIT_MS", installer_support::RunLock::kWaitMs);
  const installer_support::RunLock::Attempt attempt = run_lock.Take(wait_ms);
  switch (attempt.outcome) {
    case installer_support::RunLock::Outcome::kTaken:
      install_log.Line(L"took the run lock: no other setup or uninstall of Tunora runs meanwhile");
      break;
    case installer_support::RunLock::Outcome::kHeldElsewhere:
      install_log.Problem(L"another setup or uninstall of Tunora held the run lock (" +
                          std::wstring(installer_support::RunLock::kName) + L") for " +
                          std::to_wstring(wait_ms) + L" ms");
      break;
    case installer_support::RunLock::Outcome::kUnavailable:
      install_log.Problem(L"the run lock (" + std::wstring(installer_support::RunLock::kName) +
                          L") cannot be taken (" + installer_support::DescribeError(attempt.error) +
                          L")");
      break;
  }
  stack.Push(attempt.outcome == installer_support::RunLock::Outcome::kTaken);
}

NSIS_FUNCTION(UninstallsWaiting) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  std::wstring first = stack.Pop();
  const std::vector<std::wstring> programs = {std::move(first), stack.Pop()};
  const std::vector<DWORD> waiting = installer_support::UninstallsWaitingForLock(
      programs, installer_support::kEndingUninstallWaitMs);
  if (waiting.empty()) {
    install_log.Line(L"no uninstall of the install's programs runs in this session");
  } else {
    install_log.Problem(L"an uninstall of Tunora waits for this run (" + ProcessIdsText(waiting) +
                        L", " + programs[0] + L" or " + programs[1] +
                        L"): this run gives way, nothing changed");
  }
  stack.Push(waiting.size());
}

NSIS_FUNCTION(ReleaseRunLock) {
  StayLoaded(extra);
  run_lock.Release();
  install_log.Line(L"let go of the run lock");
  (void)string_size;
  (void)stack_top;
}

NSIS_FUNCTION(OpenLog) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring what = stack.Pop();
  if (!install_log.Open(installer_support::LogPathOfCommandLine(GetCommandLineW()))) return;
  install_log.Line(what);
  install_log.Line(L"command line: " + std::wstring(GetCommandLineW()));
}

NSIS_FUNCTION(Log) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  install_log.Line(stack.Pop());
}

NSIS_FUNCTION(LogProblem) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  install_log.Problem(stack.Pop());
}

NSIS_FUNCTION(LogFiles) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  const std::wstring folder = stack.Pop();
  if (!install_log.is_open()) return;
  installer_support::PathError failure;
  // Each folder to list, and its path as the folder given spells it.
  std::vector<std::pair<installer_support::HeldFolder, std::wstring>> folders;
  folders.emplace_back(installer_support::HeldFolder::OpenFollowing(folder, &failure), folder);
  size_t count = 0;
  while (failure.error == 0 && !folders.empty()) {
    const auto [current, spelled] = std::move(folders.back());
    folders.pop_back();
    std::vector<installer_support::FolderEntry> entries;
    failure = current.List(&entries);
    for (const installer_support::FolderEntry& entry : entries) {
      const std::wstring path = spelled + L"\\" + entry.name;
      if (entry.kind == installer_support::EntryKind::kFolder) {
        folders.emplace_back(installer_support::HeldFolder::OpenEntry(current, entry, &failure),
                             path);
        if (failure.error != 0) break;
        continue;
      }
      install_log.Line(L"  " + path + L" (" +
                       (entry.kind == installer_support::EntryKind::kLink
                            ? std::wstring(L"a link, not followed")
                            : std::to_wstring(entry.size) + L" bytes") +
                       L")");
      ++count;
    }
  }
  if (failure.error != 0) {
    install_log.Problem(L"listing " + failure.path + L" failed (" +
                        installer_support::DescribeError(failure.error) + L")");
  }
  install_log.Line(std::to_wstring(count) + L" files in " + folder);
}

// Run by rundll32.exe with a removal plan's arguments.
extern "C" __declspec(dllexport) void CALLBACK
    RemoveAfterExitW(HWND, HINSTANCE, LPWSTR arguments, int) {
  // Tests only: the removal starts late, as when a virus scanner holds a
  // new program in the temporary folder back.
  SleepForTest(L"TUNORA_SETUP_TEST_REMOVER_DELAY_MS");
  const std::optional<installer_support::RemovalPlan> plan =
      installer_support::RemovalPlan::FromArguments(arguments);
  if (plan) installer_support::CarryOut(*plan);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) plugin_module = instance;
  return TRUE;
}
