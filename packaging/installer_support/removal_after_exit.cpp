#include "removal_after_exit.h"

#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

#include "access_control.h"
#include "scoped_handle.h"

namespace installer_support {

namespace {

// This library is far smaller; a larger file is not copied.
constexpr LONGLONG kLargestCopiedFile = 64LL * 1024 * 1024;

// Only kFailed is worth another try; every other result is final for its file.
bool IsSettled(RemovalResult result) { return result != RemovalResult::kFailed; }

// Where the copy goes: where no other user can change what a process with
// administrator rights wrote (the system's temporary folder, in which users
// may add files but not change or rename those of others), else the user's
// own temporary folder.
std::wstring TemporaryCopyFolder(bool administrator) {
  wchar_t folder[MAX_PATH + 1] = {};
  if (administrator) {
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"";
    return std::wstring(folder) + L"\\Temp\\";
  }
  if (GetTempPathW(MAX_PATH + 1, folder) == 0) return L"";
  return folder;
}

std::optional<std::vector<char>> ReadWholeFile(HANDLE file) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kLargestCopiedFile) return std::nullopt;
  std::vector<char> contents(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!contents.empty() &&
      (!ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &read, nullptr) ||
       read != contents.size())) {
    return std::nullopt;
  }
  return contents;
}

// Writes contents into a new file at path, given descriptor (or the
// folder's default where there is none), and opens it again as the started
// process will hold it: for reading and deletion, deleted once closed,
// inheritable, and shared with no writer, so that from then on nobody can
// change it. The file must still be the one written and hold contents, read
// through that handle: between the two opens another process may have
// written it (where the folder's access control is not enforced) or put
// another file under its name. None, and the file gone, when anything
// fails.
ScopedHandle WriteSealedCopy(const std::wstring& path, const std::vector<char>& contents,
                             void* descriptor) {
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
  std::optional<FileIdentity> written_identity;
  {
    ScopedHandle written(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!written.valid()) return ScopedHandle();
    DWORD count = 0;
    const bool whole =
        contents.empty() || (WriteFile(written.get(), contents.data(),
                                       static_cast<DWORD>(contents.size()), &count, nullptr) &&
                             count == contents.size());
    written_identity = IdentityOfHandle(written.get());
    if (!whole || !written_identity) {
      written.Reset();
      DeleteFileW(path.c_str());
      return ScopedHandle();
    }
  }
  // The loader opens the copy for reading and execution, sharing reading and
  // deletion: this handle may ask for no more than that, nor share writing.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  ScopedHandle sealed(CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!sealed.valid()) {
    // Another process holds it open for writing, say: it goes once that
    // lets go.
    DeleteFileW(path.c_str());
    return ScopedHandle();
  }
  const std::optional<FileIdentity> sealed_identity = IdentityOfHandle(sealed.get());
  const std::optional<std::vector<char>> sealed_contents = ReadWholeFile(sealed.get());
  if (!sealed_identity || sealed_identity->final_path != written_identity->final_path ||
      sealed_identity->file_id_high != written_identity->file_id_high ||
      sealed_identity->file_id_low != written_identity->file_id_low || !sealed_contents ||
      *sealed_contents != contents) {
    return ScopedHandle();
  }
  return sealed;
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
  ScopedHandle source(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  if (!source.valid()) return false;
  const std::optional<std::vector<char>> contents = ReadWholeFile(source.get());
  source.Reset();
  if (!contents) return false;
  const bool administrator = HasAdministratorRights();
  const std::wstring folder = TemporaryCopyFolder(administrator);
  const SecurityDescriptor descriptor =
      administrator ? AdministratorsOnlyDescriptor() : SecurityDescriptor();
  if (folder.empty() || (administrator && !descriptor)) return false;
  for (int attempt = 0; attempt < kTemporaryCopyAttempts; ++attempt) {
    wchar_t name[64] = {};
    std::swprintf(name, sizeof(name) / sizeof(name[0]), L"tun%lx-%llx-%x.tmp",
                  GetCurrentProcessId(), GetTickCount64(), attempt);
    const std::wstring copy = folder + name;
    // The handle goes to the started process alone, so the copy goes when
    // that ends.
    const ScopedHandle sealed = WriteSealedCopy(copy, *contents, descriptor.get());
    if (sealed.valid()) return StartInheriting(command_line(copy), sealed.get());
  }
  return false;
}

}  // namespace installer_support
