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
//   installer_support::ReleaseProgram <path>
//   installer_support::ReleaseHold
//   installer_support::IsElevated                   -> 1 or 0
//   installer_support::SameFile <path> <path>       -> 1 the same file or folder, else 0
//   installer_support::ProtectMachineInstallFolder <folder>
//                                                   -> 0, or the system's error
//   installer_support::StartByThisProcess <program> <folder>  -> 1 started, 0 not
//   installer_support::StartAsUser <program> <folder>         -> 1 started, 0 not
//   installer_support::RunElevated <program> <parameters>
//                                                   -> its exit code, "" not started
//   installer_support::RemoveOnceEnded <file> <file> <folder> <folder>
//                                                   -> 1 started, 0 not
// RemoveOnceEnded records the files' identities now, and starts rundll32.exe
// on a copy of this library in a temporary folder (RemoveAfterExitW), which
// removes them, if they are still those files, and then each folder if
// empty (a folder may be ""), once this process has ended.
// The calling convention is NSIS's documented plugin interface: a cdecl
// function given the parent window, the size of a script string, the
// script's variables, the top of its string stack and a table of the
// installer's services.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "access_control.h"
#include "elevated_run.h"
#include "file_checks.h"
#include "file_identity.h"
#include "install_hold.h"
#include "removal_after_exit.h"
#include "running_copies.h"
#include "start_as_user.h"

namespace {

// One string on the script's stack: the link to the one below it, then
// the text, allocated with room for a whole script string.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};

// The installer's services a plugin may call; only the last one, which
// keeps the plugin loaded until the installer ends, is used.
using PluginCallback = UINT_PTR(__cdecl*)(int message);
struct ExtraParameters {
  // Laid out as the installer passes them; the first three are not called.
  // cppcheck-suppress unusedStructMember
  void* execution_flags;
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
// What one installer run holds between the calls of its script.
std::optional<installer_support::RunningCopies> running_copies;
installer_support::InstallHold install_hold;

UINT_PTR __cdecl OnInstallerMessage(int /*message*/) { return 0; }

// Keeps the plugin, and with it what it holds, loaded until the installer
// ends.
void StayLoaded(ExtraParameters* extra) {
  if (extra != nullptr && extra->register_plugin_callback != nullptr) {
    extra->register_plugin_callback(plugin_module, OnInstallerMessage);
  }
}

size_t RunningCount() { return running_copies ? running_copies->count() : 0; }

// Pops a program and its folder, starts the program by start, and pushes
// whether it started.
void StartFromStack(ScriptStack& stack,
                    installer_support::StartRoute (*start)(const std::wstring&,
                                                           const std::wstring&)) {
  const std::wstring program = stack.Pop();
  const std::wstring folder = stack.Pop();
  stack.Push(start(program, folder) != installer_support::StartRoute::kNotStarted);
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
  running_copies.emplace(std::move(images));
  stack.Push(running_copies->Find());
}

NSIS_FUNCTION(CloseTunora) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  if (running_copies) {
    running_copies->AskToEnd();
    stack.Push(running_copies->WaitForEnd(installer_support::RunningCopies::kCloseWaitMs));
  } else {
    stack.Push(RunningCount());
  }
}

NSIS_FUNCTION(TerminateTunora) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(running_copies ? running_copies->Terminate() : RunningCount());
}

NSIS_FUNCTION(FileInUse) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  stack.Push(static_cast<size_t>(installer_support::FileInUseError(stack.Pop())));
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
      stack.Push(std::wstring(L"held"));
      break;
    case installer_support::InstallHold::Outcome::kCopiesRunning:
      stack.Push(std::wstring(L"running"));
      break;
    case installer_support::InstallHold::Outcome::kProgramInUse:
      stack.Push(static_cast<size_t>(attempt.error));
      break;
  }
}

NSIS_FUNCTION(ReleaseProgram) {
  StayLoaded(extra);
  ScriptStack stack(string_size, stack_top);
  install_hold.ReleaseProgram(stack.Pop());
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
  const std::optional<DWORD> exit_code =
      installer_support::RunElevated(program, parameters, parent);
  stack.Push(exit_code ? std::to_wstring(*exit_code) : std::wstring());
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
  for (int index = 0; index < 2; ++index) {
    std::wstring folder = stack.Pop();
    if (!folder.empty()) plan.folders.push_back(std::move(folder));
  }
  wchar_t library[MAX_PATH] = {};
  wchar_t system[MAX_PATH] = {};
  GetModuleFileNameW(plugin_module, library, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring rundll32 = std::wstring(system) + L"\\rundll32.exe";
  stack.Push(installer_support::StartWithTemporaryCopy(library, [&](const std::wstring& copy) {
    return L"\"" + rundll32 + L"\" \"" + copy + L"\",RemoveAfterExit " + plan.ToArguments();
  }));
}

// Run by rundll32.exe with a removal plan's arguments.
extern "C" __declspec(dllexport) void CALLBACK
    RemoveAfterExitW(HWND, HINSTANCE, LPWSTR arguments, int) {
  // Tests only: the removal starts late, as when a virus scanner holds a
  // new program in the temporary folder back.
  wchar_t delay[16] = {};
  if (GetEnvironmentVariableW(L"TUNORA_SETUP_TEST_REMOVER_DELAY_MS", delay, 16) > 0) {
    Sleep(std::wcstoul(delay, nullptr, 10));
  }
  const std::optional<installer_support::RemovalPlan> plan =
      installer_support::RemovalPlan::FromArguments(arguments);
  if (plan) installer_support::CarryOut(*plan);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) plugin_module = instance;
  return TRUE;
}
