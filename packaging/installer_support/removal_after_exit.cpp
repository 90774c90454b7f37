/*
 * Removes recorded files and then empty folders after another process has ended, and starts the
 * process that does so from a temporary copy of a given file. A RemovalPlan travels between the
 * two processes as command-line text: ToArguments writes it, FromArguments reads it back, and
 * CarryOut acts on it. The copy's lifetime hangs on one delete-on-close handle, which the started
 * process inherits.
 */
#include "removal_after_exit.h"

#include <shellapi.h>

#include <cwchar>
#include <memory>

#include "scoped_handle.h"

namespace installer_support {

namespace {

// Only kFailed is worth another try; every other result is final for its file.
bool IsSettled(RemovalResult result) { return result != RemovalResult::kFailed; }

// A file in the temporary folder with a name of its own, holding a copy of
// program; empty when none could be made.
std::wstring CopyToTemporaryFolder(const std::wstring& program) {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  // With 0 as its number, GetTempFileNameW creates an empty file to claim the name. CopyFileW must
  // therefore be allowed to overwrite it, and a failed copy has to delete it.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"tun", 0, name) == 0) {
    return L"";
  }
  if (!CopyFileW(program.c_str(), name, FALSE)) {
    DeleteFileW(name);
    return L"";
  }
  return name;
}

// Starts command_line with handle as the only handle it inherits.
bool StartInheriting(std::wstring command_line, HANDLE handle) {
  SIZE_T size = 0;
  // This call is expected to fail; it only reports the buffer size that one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<char[]> buffer(new char[size]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.get());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  bool started = false;
  // The list keeps a pointer to handle, not its value, so the parameter has to outlive
  // CreateProcessW. The handle must also be inheritable, and handle inheritance must be TRUE in
  // that call.
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle,
                                sizeof(handle), nullptr, nullptr)) {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, which is why the string is taken by value
    // and passed as a mutable buffer.
    started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                             &process) != FALSE;
    if (started) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  DeleteProcThreadAttributeList(attributes);
  return started;
}

}  // namespace

std::vector<RemovalResult> RemoveOnceEnded(DWORD process_id,
                                           const std::vector<RecordedFile>& files) {
  ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
  // The outcome of the wait is not looked at: a process that cannot be opened, or that outlasts
  // the wait, does not stop the removal attempts.
  if (process.valid()) WaitForSingleObject(process.get(), kUninstallerEndWaitMs);
  std::vector<RemovalResult> results(files.size(), RemovalResult::kFailed);
  const ULONGLONG deadline = GetTickCount64() + kRemovalWaitMs;
  for (;;) {
    bool settled = true;
    for (size_t index = 0; index < files.size(); ++index) {
      if (IsSettled(results[index])) continue;
      DWORD error = 0;
      results[index] = RemoveIfSameFile(files[index].path, files[index].identity, &error);
      settled = settled && IsSettled(results[index]);
    }
    // The deadline is checked after a pass, so each file gets at least one try even when time is
    // short. An empty list is settled on the first pass.
    if (settled || GetTickCount64() >= deadline) return results;
    Sleep(kRemovalRetryMs);
  }
}

std::wstring RemovalPlan::ToArguments() const {
  std::wstring arguments = std::to_wstring(process_id);
  for (const RecordedFile& file : files) {
    arguments += L" /file \"" + file.path + L"\" \"" + file.identity.ToText() + L"\"";
  }
  for (const std::wstring& folder : folders) arguments += L" /folder \"" + folder + L"\"";
  return arguments;
}

// static
std::optional<RemovalPlan> RemovalPlan::FromArguments(const std::wstring& arguments) {
  // CommandLineToArgvW reads its first argument as a program's name.
  int count = 0;
  LPWSTR* words = CommandLineToArgvW((L"plan " + arguments).c_str(), &count);
  if (words == nullptr) return std::nullopt;
  std::vector<std::wstring> argv(words + 1, words + count);
  LocalFree(words);
  RemovalPlan plan;
  wchar_t* end = nullptr;
  if (argv.empty()) return std::nullopt;
  plan.process_id = std::wcstoul(argv[0].c_str(), &end, 10);
  // The whole first word must be a number: "42" is accepted, "42x" and an empty word are not.
  if (argv[0].empty() || *end != L'\0') return std::nullopt;
  for (size_t index = 1; index < argv.size(); ++index) {
    // Both values must follow the option: with four words and /file at index 1, 1 + 2 < 4 holds,
    // and the loop goes on at index 4. A /file with a single word after it falls through to the
    // refusal below.
    if (argv[index] == L"/file" && index + 2 < argv.size()) {
      const std::optional<FileIdentity> identity = FileIdentity::FromText(argv[index + 2]);
      // One unreadable identity refuses the whole plan, so no part of a damaged command line is
      // carried out.
      if (!identity) return std::nullopt;
      plan.files.push_back({argv[index + 1], *identity});
      index += 2;
    } else if (argv[index] == L"/folder" && index + 1 < argv.size()) {
      plan.folders.push_back(argv[++index]);
    } else {
      return std::nullopt;
    }
  }
  return plan;
}

void CarryOut(const RemovalPlan& plan) {
  RemoveOnceEnded(plan.process_id, plan.files);
  // RemoveDirectoryW fails on a folder that is not empty, so one that still holds something stays.
  // A nested folder has to come before its parent in the plan.
  for (const std::wstring& folder : plan.folders) RemoveDirectoryW(folder.c_str());
}

bool StartWithTemporaryCopy(const std::wstring& file,
                            const std::function<std::wstring(const std::wstring&)>& command_line) {
  const std::wstring copy = CopyToTemporaryFolder(file);
  if (copy.empty()) return false;
  // Sharing reading and deletion lets the loader open the copy; the handle
  // goes to the started process alone, so the file goes when that ends.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  ScopedHandle removal(CreateFileW(copy.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   &inheritable, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                                   nullptr));
  if (!removal.valid()) {
    DeleteFileW(copy.c_str());
    return false;
  }
  // On return this process's handle closes. If the start succeeded, the inherited handle keeps the
  // copy in place; if not, closing the last handle deletes it.
  return StartInheriting(command_line(copy), removal.get());
}

}  // namespace installer_support
