/*
 * Finds the processes of this session that run given files, asks their windows to end, waits for
 * them and can terminate them. Find fills processes_ with open handles, and the other steps work
 * on that list alone, so it has to run first and a copy started later is missed until it runs
 * again. Keeping the handles open also keeps Windows from reusing those process ids while windows
 * are matched to them.
 */
#include "running_copies.h"

#include <tlhelp32.h>

#include <algorithm>
#include <string>

namespace installer_support {

namespace {

// What the copies are opened for: waiting, reading the image, terminating.
constexpr DWORD kProcessAccess =
    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

DWORD CurrentSession() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

bool InSession(DWORD process_id, DWORD session) {
  DWORD process_session = 0;
  return ProcessIdToSessionId(process_id, &process_session) && process_session == session;
}

// Passed through EnumWindows as its LPARAM: the ids go in, the matching windows come out.
struct WindowSearch {
  std::vector<DWORD> process_ids;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (std::find(search->process_ids.begin(), search->process_ids.end(), owner) !=
      search->process_ids.end()) {
    search->windows.push_back(window);
  }
  // TRUE keeps the enumeration going, as one process may own several top-level windows.
  return TRUE;
}

// WM_QUERYENDSESSION, then WM_ENDSESSION with the answer; nothing more to a
// window that did not answer in time (hung, busy, or gone).
void AskWindowToEnd(HWND window, DWORD timeout_ms) {
  DWORD_PTR agreed = 0;
  if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                          timeout_ms, &agreed) == 0) {
    return;
  }
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_ENDSESSION, agreed != 0 ? TRUE : FALSE, ENDSESSION_CLOSEAPP,
                      SMTO_ABORTIFHUNG, timeout_ms, &ignored);
}

}  // namespace

size_t RunningCopies::Find() {
  // Emptied before the snapshot is taken, so that a failed snapshot leaves a count of 0 and not
  // the earlier copies.
  processes_.clear();
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return 0;
  const DWORD session = CurrentSession();
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId() || !InSession(entry.th32ProcessID, session)) {
      continue;
    }
    ScopedHandle process(OpenProcess(kProcessAccess, FALSE, entry.th32ProcessID));
    if (process.valid() && RunsImage(process.get())) processes_.push_back(std::move(process));
  }
  return processes_.size();
}

std::vector<DWORD> RunningCopies::ProcessIds() const {
  std::vector<DWORD> ids(processes_.size());
  std::transform(processes_.begin(), processes_.end(), ids.begin(),
                 [](const ScopedHandle& process) { return GetProcessId(process.get()); });
  return ids;
}

void RunningCopies::AskToEnd() const {
  for (HWND window : Windows()) AskWindowToEnd(window, message_timeout_ms_);
}

size_t RunningCopies::WaitForEnd(DWORD timeout_ms) const {
  // One deadline serves all copies, not a full timeout for each. With 10000 ms, if the first copy
  // ends after 4000, the next has 6000 left; past the deadline, left is 0 and the wait merely
  // checks whether the process has ended.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  size_t running = 0;
  for (const ScopedHandle& process : processes_) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) ++running;
  }
  return running;
}

size_t RunningCopies::Terminate() const {
  // TerminateProcess only starts the ending, so the count comes from the wait that follows. Its
  // result can be ignored, since a copy that could not be terminated is counted there as running.
  for (const ScopedHandle& process : processes_) TerminateProcess(process.get(), 1);
  return WaitForEnd(kTerminateWaitMs);
}

bool RunningCopies::RunsImage(HANDLE process) const {
  std::wstring image(kLongestPath, L'\0');
  // Going in, size is the buffer's room in characters; coming out, it is the path's length without
  // the null, which the resize below relies on.
  DWORD size = kLongestPath;
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
  image.resize(size);
  // The image is compared by identity as it is on disk now, last write time included, so a file
  // written over since images_ was recorded no longer matches.
  const std::optional<FileIdentity> identity = IdentityOfPath(image);
  return identity && std::find(images_.begin(), images_.end(), *identity) != images_.end();
}

std::vector<HWND> RunningCopies::Windows() const {
  WindowSearch search;
  search.process_ids = ProcessIds();
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

}  // namespace installer_support
