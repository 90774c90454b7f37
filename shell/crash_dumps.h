#ifndef SHELL_CRASH_DUMPS_H_
#define SHELL_CRASH_DUMPS_H_

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <string>
#include <vector>

// Leaves a minidump when an exception goes unhandled in any thread of the
// process (the host's, the engine's or a plugin's), in the Crashes folder of
// the local data folder, keeping the newest few; then leaves the crash to
// Windows' own handling (Windows Error Reporting, a debugger), so the process
// still ends with the exception's code.
//
// A thread started beforehand writes the dump: the crashed thread may have
// little stack left or hold a lock that writing needs, so it only wakes the
// writer and waits for it.
class CrashDumps {
 public:
  // How many dumps are kept; the oldest go first.
  static constexpr size_t kKeptDumps = 5;

  // Makes the writer ready and becomes the process's unhandled-exception
  // filter. Called once, first thing, so that everything after is covered;
  // without a local data folder or the system's dump writer nothing is
  // installed.
  static void Install();

  // The one object is kept to the end of the process.
  ~CrashDumps() = delete;
  CrashDumps(const CrashDumps&) = delete;
  CrashDumps& operator=(const CrashDumps&) = delete;

 private:
  using WriteDumpFunction = decltype(&MiniDumpWriteDump);

  CrashDumps(const std::wstring& data_folder, WriteDumpFunction write_dump);

  // The filter: wakes the writer for the first crashed thread and waits,
  // boundedly, until the dump is written.
  static LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception);
  static DWORD WINAPI WriteOnCrash(void* self);

  // Writes the dump of the crashed thread's exception, then removes all but
  // the newest kKeptDumps.
  void WriteDump();
  void RemoveOldDumps();

  // The one object, made by Install and kept to the end of the process,
  // since a crash can come as late as the libraries' unloading.
  static CrashDumps* instance_;

  // The local data folder and its Crashes folder, made at the first crash.
  const std::wstring data_folder_;
  const std::wstring folder_;
  // The dump's path, folder_ and room for the name, made beforehand so that
  // writing needs no memory of a heap the crash may have broken.
  std::vector<wchar_t> path_;
  const WriteDumpFunction write_dump_;
  // Set by the first crashed thread, wakes the writer.
  HANDLE crashed_ = nullptr;
  // Set by the writer once the dump is written and the old ones removed.
  HANDLE written_ = nullptr;
  HANDLE writer_ = nullptr;
  DWORD writer_id_ = 0;
  // Which thread crashed first and how: only that thread's exception is
  // written.
  volatile LONG claimed_ = 0;
  EXCEPTION_POINTERS* exception_ = nullptr;
  DWORD crashed_thread_id_ = 0;
};

#endif  // SHELL_CRASH_DUMPS_H_
