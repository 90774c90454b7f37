// Measures a silent update over a running Tunora, from the setup's start to
// the new copy's window, beside its floor: the same setup with nothing
// running, then Tunora started by hand. The two alternate, after one
// unrecorded run of each. See update.sh, which sets the stand-ins up.
//   update_bench.exe <setup.exe> <install folder> [runs]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "bench_report.h"

namespace {

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kRunningWindowTitle[] = L"Tunora";
// No install or start of a healthy build takes this long; a run that does
// is a failure.
constexpr DWORD kTimeoutMs = 120000;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "update_bench: %s\n", what);
  std::exit(1);
}

HANDLE Start(std::wstring command_line, const wchar_t* folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder,
                      &startup, &process)) {
    Fail("cannot start a program");
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

void ExpectSuccess(HANDLE process) {
  DWORD exit_code = 1;
  if (WaitForSingleObject(process, kTimeoutMs) != WAIT_OBJECT_0) Fail("the setup did not end");
  GetExitCodeProcess(process, &exit_code);
  CloseHandle(process);
  if (exit_code != 0) Fail("the setup failed");
}

// The id of the process of a shown Tunora window other than |excluded|'s,
// 0 while there is none.
DWORD ShownTunora(DWORD excluded) {
  for (HWND window = FindWindowExW(nullptr, nullptr, kHostWindowClass, kRunningWindowTitle);
       window != nullptr;
       window = FindWindowExW(nullptr, window, kHostWindowClass, kRunningWindowTitle)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != excluded && IsWindowVisible(window)) return owner;
  }
  return 0;
}

DWORD WaitForShownTunora(DWORD excluded) {
  const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
  for (;;) {
    const DWORD owner = ShownTunora(excluded);
    if (owner != 0) return owner;
    if (GetTickCount64() > deadline) Fail("no Tunora window");
    Sleep(1);
  }
}

// Ends a copy that keeps its window on WM_CLOSE.
void End(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) Fail("cannot open Tunora");
  TerminateProcess(process, 0);
  WaitForSingleObject(process, kTimeoutMs);
  CloseHandle(process);
}

struct Paths {
  std::wstring setup;
  std::wstring folder;
  std::wstring tunora;
};

// Setup started to the new copy's window; the part until the old copy ended.
void UpdateOverRunningCopy(const Paths& paths, bench::Series* total, bench::Series* closing) {
  HANDLE old_copy = Start(L"\"" + paths.tunora + L"\"", paths.folder.c_str());
  const DWORD old_id = GetProcessId(old_copy);
  WaitForShownTunora(0);
  const LARGE_INTEGER start = bench::Now();
  HANDLE setup = Start(L"\"" + paths.setup + L"\" /S /CloseTunora", nullptr);
  if (WaitForSingleObject(old_copy, kTimeoutMs) != WAIT_OBJECT_0)
    Fail("the running copy did not end");
  const LARGE_INTEGER closed = bench::Now();
  const DWORD new_id = WaitForShownTunora(old_id);
  const LARGE_INTEGER shown = bench::Now();
  CloseHandle(old_copy);
  ExpectSuccess(setup);
  if (total != nullptr) total->Add(bench::MillisecondsBetween(start, shown));
  if (closing != nullptr) closing->Add(bench::MillisecondsBetween(start, closed));
  End(new_id);
}

// Setup started with nothing running, then Tunora, to its window.
void InstallThenStart(const Paths& paths, bench::Series* total) {
  const LARGE_INTEGER start = bench::Now();
  ExpectSuccess(Start(L"\"" + paths.setup + L"\" /S", nullptr));
  HANDLE copy = Start(L"\"" + paths.tunora + L"\"", paths.folder.c_str());
  const DWORD id = WaitForShownTunora(0);
  const LARGE_INTEGER shown = bench::Now();
  CloseHandle(copy);
  if (total != nullptr) total->Add(bench::MillisecondsBetween(start, shown));
  End(id);
}

void PrintRow(const char* figure, const bench::Series& series) {
  std::printf("| %s | %.1f ms (%.1f–%.1f) |\n", figure, series.Median(), series.Min(),
              series.Max());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) Fail("usage: update_bench.exe <setup.exe> <install folder> [runs]");
  const Paths paths = {argv[1], argv[2], std::wstring(argv[2]) + L"\\tunora.exe"};
  const int runs = argc == 4 ? _wtoi(argv[3]) : 11;
  if (runs < 1) Fail("runs must be at least 1");

  ExpectSuccess(Start(L"\"" + paths.setup + L"\" /S", nullptr));
  UpdateOverRunningCopy(paths, nullptr, nullptr);
  InstallThenStart(paths, nullptr);
  bench::Series update;
  bench::Series closing;
  bench::Series floor;
  for (int run = 0; run < runs; ++run) {
    UpdateOverRunningCopy(paths, &update, &closing);
    InstallThenStart(paths, &floor);
  }
  std::printf("| figure | median (min–max) |\n|---|---|\n");
  PrintRow("silent update over a running copy: setup start → new copy's window", update);
  PrintRow("of which: setup start → the running copy has ended", closing);
  PrintRow("floor: silent install, nothing running, then a start → window", floor);
  std::printf("| update / floor, medians (minima) | %.3f (%.3f) |\n",
              update.Median() / floor.Median(), update.Min() / floor.Min());
  return 0;
}
