#include "crash_dumps.h"

#include <algorithm>
#include <cwchar>

#include "local_data_folder.h"

namespace {

constexpr wchar_t kCrashesFolderName[] = L"\\Crashes";
constexpr wchar_t kDumpPattern[] = L"tunora-*.dmp";
// "tunora-<UTC time>-<process id>.dmp", the time first so that names sort
// as the crashes came: tunora-20270102T164122.123Z-4294967295.dmp.
constexpr size_t kNameCapacity = 64;

// How long a crashed thread waits for its dump before Windows takes the
// crash over; writing takes seconds at most, and a writer that is stuck must
// not keep a dead process from ending.
constexpr DWORD kWriteBoundMs = 30000;

// What the dump holds: the threads' stacks and the modules, as a crash
// report needs, not the whole memory.
constexpr MINIDUMP_TYPE kDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpWithUnloadedModules | MiniDumpWithThreadInfo);

}  // namespace

// static
CrashDumps* CrashDumps::instance_ = nullptr;

// static
void CrashDumps::Install() {
  const std::wstring data_folder = LocalDataFolder();
  if (data_folder.empty()) return;
  // Windows' own library, from the system's folder: loaded now, since a
  // crash may come while the loader's lock is held.
  HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dbghelp == nullptr) return;
  const auto write_dump = reinterpret_cast<WriteDumpFunction>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (write_dump == nullptr) return;

  auto* dumps = new CrashDumps(data_folder, write_dump);
  if (dumps->writer_ == nullptr) return;
  instance_ = dumps;
  SetUnhandledExceptionFilter(OnUnhandledException);
}

CrashDumps::CrashDumps(const std::wstring& data_folder, WriteDumpFunction write_dump)
    : data_folder_(data_folder),
      folder_(data_folder + kCrashesFolderName),
      path_(folder_.size() + 1 + kNameCapacity),
      write_dump_(write_dump) {
  std::copy(folder_.begin(), folder_.end(), path_.begin());
  path_[folder_.size()] = L'\\';
  crashed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  written_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (crashed_ != nullptr && written_ != nullptr) {
    writer_ = CreateThread(nullptr, 0, WriteOnCrash, this, 0, &writer_id_);
  }
}

// static
LONG WINAPI CrashDumps::OnUnhandledException(EXCEPTION_POINTERS* exception) {
  CrashDumps& self = *instance_;
  // The writer's own crash is left to Windows: nobody else would write it.
  if (GetCurrentThreadId() == self.writer_id_) return EXCEPTION_CONTINUE_SEARCH;
  if (InterlockedCompareExchange(&self.claimed_, 1, 0) == 0) {
    self.exception_ = exception;
    self.crashed_thread_id_ = GetCurrentThreadId();
    SetEvent(self.crashed_);
  }
  // Every crashed thread waits, so that the process ends only after the
  // dump. Once the process has begun to end (a library crashing as it is
  // unloaded), Windows has already stopped the writer: then there is no
  // dump, and no wait.
  const HANDLE ends[] = {self.written_, self.writer_};
  WaitForMultipleObjects(2, ends, FALSE, kWriteBoundMs);
  // Windows Error Reporting, or a debugger, takes the crash from here.
  return EXCEPTION_CONTINUE_SEARCH;
}

// static
DWORD WINAPI CrashDumps::WriteOnCrash(void* self) {
  CrashDumps& dumps = *static_cast<CrashDumps*>(self);
  // Waits for a crash for as long as the process lives.
  WaitForSingleObject(dumps.crashed_, INFINITE);
  dumps.WriteDump();
  SetEvent(dumps.written_);
  return 0;
}

void CrashDumps::WriteDump() {
  CreateDirectoryW(data_folder_.c_str(), nullptr);
  CreateDirectoryW(folder_.c_str(), nullptr);
  SYSTEMTIME now;
  GetSystemTime(&now);
  std::swprintf(&path_[folder_.size() + 1], kNameCapacity,
                L"tunora-%04u%02u%02uT%02u%02u%02u.%03uZ-%lu.dmp", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId());
  HANDLE file = CreateFileW(path_.data(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  exception.ThreadId = crashed_thread_id_;
  exception.ExceptionPointers = exception_;
  exception.ClientPointers = FALSE;
  const bool written = write_dump_(GetCurrentProcess(), GetCurrentProcessId(), file, kDumpType,
                                   &exception, nullptr, nullptr) != FALSE;
  CloseHandle(file);
  // A dump cut short (a full disk) would only take the place of a whole one.
  if (!written) {
    DeleteFileW(path_.data());
    return;
  }
  RemoveOldDumps();
}

void CrashDumps::RemoveOldDumps() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder_ + L"\\" + kDumpPattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (names.size() <= kKeptDumps) return;
  std::sort(names.begin(), names.end());
  for (size_t index = 0; index + kKeptDumps < names.size(); ++index) {
    DeleteFileW((folder_ + L"\\" + names[index]).c_str());
  }
}
