// Launches tunora.exe and the floor program (floor/floor.c) alternately and
// measures what the host adds to the floor: the time from process creation to
// the engine's creation, a whole first launch and the mapping of its image, a
// later launch's hand-off to a running copy, and the memory of a running
// first copy. Runs under Wine (or Windows) from the folder that holds both
// programs, their libraries and data\; see run.sh.
//   bench_driver.exe [runs]
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_report.h"

namespace {

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kRunningWindowTitle[] = L"Tunora";
// No launch of a healthy program takes this long; a run that does is a failure.
constexpr DWORD kTimeoutMs = 30000;
constexpr double kMebibyte = 1024.0 * 1024.0;

std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_driver: %s\n", what);
  std::exit(1);
}

// A process started from the driver's folder. It belongs to a job that ends
// it with the driver, so that no launch outlives a failed run.
class Launch {
 public:
  Launch(const std::wstring& program, HANDLE job) {
    std::wstring command_line = L"\"" + ExecutableFolder() + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    start_ = bench::Now();
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, ExecutableFolder().c_str(), &startup, &process)) {
      Fail("cannot start a program");
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = process.dwProcessId;
  }

  ~Launch() {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }

  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  DWORD pid() const { return pid_; }
  HANDLE process() const { return process_; }

  // Milliseconds from the start of the launch to the end of the process.
  double WaitForExit() {
    if (WaitForSingleObject(process_, kTimeoutMs) != WAIT_OBJECT_0) Fail("a launch did not end");
    return bench::MillisecondsBetween(start_, bench::Now());
  }

  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  // The process's top-level window once its engine view is attached.
  HWND WaitForWindow() const {
    const LARGE_INTEGER start = bench::Now();
    while (bench::MillisecondsBetween(start, bench::Now()) < kTimeoutMs) {
      HWND window = nullptr;
      while ((window = FindWindowExW(nullptr, window, kHostWindowClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid_ && GetWindow(window, GW_CHILD) != nullptr) return window;
      }
      Sleep(1);
    }
    Fail("a first launch did not open its window");
  }

  // Closes the window as the user would and waits for the end.
  void Close(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    WaitForExit();
  }

 private:
  LARGE_INTEGER start_ = {};
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Sets an environment variable, inherited by the launches, for the life of
// the object.
class ScopedSetting {
 public:
  ScopedSetting(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedSetting() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const wchar_t* name_;
};

// The two sides, always measured in this alternation: host, floor, host, ...
const wchar_t* const kPrograms[] = {L"tunora.exe", L"tunora_floor.exe"};

struct Comparison {
  bench::Series host;
  bench::Series floor;
  bench::Series& side(int index) { return index == 0 ? host : floor; }
};

// Runs measure(side, program, recorded) once per side unrecorded, to warm the
// file cache and Wine's server, then runs times per side, alternating.
template <typename Measure>
void Alternate(int runs, Measure measure) {
  for (int side = 0; side < 2; ++side) measure(side, kPrograms[side], false);
  for (int run = 0; run < runs; ++run) {
    for (int side = 0; side < 2; ++side) measure(side, kPrograms[side], true);
  }
}

// The engine's report of how long after its creation the process created
// the engine, from the stand-ins' log.
double ReportedMillisecondsToEngine(const std::wstring& log_path, DWORD pid) {
  HANDLE file = CreateFileW(log_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("the engine wrote no log");
  std::string log(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, log.data(), static_cast<DWORD>(log.size()), &read, nullptr);
  CloseHandle(file);
  const std::string marker = std::to_string(pid) + " FlutterDesktopEngineStart elapsed_us=";
  const size_t found = log.find(marker);
  if (found == std::string::npos) Fail("the engine reported no start");
  return std::strtod(log.c_str() + found + marker.size(), nullptr) / 1000.0;
}

std::wstring TemporaryPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

void MeasureTimeToEngine(int runs, HANDLE job) {
  const std::wstring log_path = TemporaryPath(L"tunora_bench_start.log");
  ScopedSetting log(L"TUNORA_STANDIN_LOG", log_path.c_str());
  ScopedSetting report(L"TUNORA_STANDIN_REPORT_START", L"1");
  ScopedSetting close(L"TUNORA_STANDIN_CLOSE_AFTER_FIRST_FRAME", L"1");
  Comparison result;
  Alternate(runs, [&](int side, const wchar_t* program, bool recorded) {
    DeleteFileW(log_path.c_str());
    Launch launch(program, job);
    launch.WaitForExit();
    if (recorded) result.side(side).Add(ReportedMillisecondsToEngine(log_path, launch.pid()));
  });
  DeleteFileW(log_path.c_str());
  bench::PrintComparison("1. time to engine: process creation to FlutterDesktopEngineCreate", "ms",
                         result.host, result.floor);
}

void MeasureFirstLaunch(int runs, HANDLE job) {
  ScopedSetting close(L"TUNORA_STANDIN_CLOSE_AFTER_FIRST_FRAME", L"1");
  Comparison result;
  Alternate(runs, [&](int side, const wchar_t* program, bool recorded) {
    Launch launch(program, job);
    const double elapsed = launch.WaitForExit();
    if (launch.ExitCode() != 0) Fail("a first launch failed");
    if (recorded) result.side(side).Add(elapsed);
  });
  bench::PrintComparison("2. first launch, whole process (closes after the first frame request)",
                         "ms", result.host, result.floor);
}

// What the system does with each executable before it runs: maps its image
// as the loader does at every launch (part of figures 1 to 3). A loader that
// cannot map a section from its file offset reads it into private memory.
void MeasureImageMapping(int runs) {
  // A mapping takes a few milliseconds: more samples than launches.
  constexpr int kMappingsPerRun = 10;
  Comparison result;
  Alternate(runs * kMappingsPerRun, [&](int side, const wchar_t* program, bool recorded) {
    const std::wstring path = ExecutableFolder() + program;
    const LARGE_INTEGER start = bench::Now();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot open a program");
    HANDLE image = CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READ | SEC_IMAGE, 0, 0, nullptr);
    void* view = image == nullptr ? nullptr
                                  : MapViewOfFile(image, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, 0);
    const LARGE_INTEGER end = bench::Now();
    if (view == nullptr) Fail("cannot map the image of a program");
    UnmapViewOfFile(view);
    CloseHandle(image);
    CloseHandle(file);
    if (recorded) result.side(side).Add(bench::MillisecondsBetween(start, end));
  });
  bench::PrintComparison("2. of it: mapping the executable's image, as the loader does", "ms",
                         result.host, result.floor);
}

void MeasureHandOff(int runs, HANDLE job) {
  // One running copy serves both sides, so that only the later launch differs.
  Launch running(kPrograms[0], job);
  HWND running_window = running.WaitForWindow();
  SetWindowTextW(running_window, kRunningWindowTitle);
  Comparison result;
  Alternate(runs, [&](int side, const wchar_t* program, bool recorded) {
    Launch launch(program, job);
    const double elapsed = launch.WaitForExit();
    if (launch.ExitCode() != 0) Fail("a later launch failed");
    if (recorded) result.side(side).Add(elapsed);
  });
  running.Close(running_window);
  bench::PrintComparison("3. later launch: hand-off to the running copy, whole process", "ms",
                         result.host, result.floor);
}

// Committed private memory, which PrivateUsage counts. Wine leaves that
// counter at 0, so there it is summed over the process's regions.
double PrivateMebibytes(HANDLE process, const PROCESS_MEMORY_COUNTERS_EX& counters) {
  size_t bytes = counters.PrivateUsage;
  if (bytes == 0) {
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr;
         VirtualQueryEx(process, address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
      if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
    }
  }
  return static_cast<double>(bytes) / kMebibyte;
}

void MeasureFootprint(int runs, HANDLE job) {
  Comparison peak_working_set;
  Comparison private_bytes;
  Alternate(runs, [&](int side, const wchar_t* program, bool recorded) {
    Launch launch(program, job);
    HWND window = launch.WaitForWindow();
    // Until its message loop waits for input: the start-up is over.
    WaitForInputIdle(launch.process(), kTimeoutMs);
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(launch.process(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
      Fail("cannot read the memory counters of a launch");
    }
    const double private_mebibytes = PrivateMebibytes(launch.process(), counters);
    launch.Close(window);
    if (!recorded) return;
    peak_working_set.side(side).Add(static_cast<double>(counters.PeakWorkingSetSize) / kMebibyte);
    private_bytes.side(side).Add(private_mebibytes);
  });
  bench::PrintComparison("5. peak working set of a running first copy", "MiB",
                         peak_working_set.host, peak_working_set.floor);
  bench::PrintComparison("5. private bytes of a running first copy", "MiB", private_bytes.host,
                         private_bytes.floor);
}

// What Wine and the loader cost before any code of ours runs.
void MeasureEmptyProgram(int runs, HANDLE job) {
  bench::Series to_entry;
  bench::Series whole;
  for (int run = 0; run <= runs; ++run) {
    Launch launch(L"bench_empty.exe", job);
    const double elapsed = launch.WaitForExit();
    if (run == 0) continue;
    to_entry.Add(launch.ExitCode() / 1000.0);
    whole.Add(elapsed);
  }
  bench::PrintReference("reference: empty program, process creation to entry", "ms", to_entry);
  bench::PrintReference("reference: empty program, whole process", "ms", whole);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  if (runs < 1) Fail("usage: bench_driver.exe [runs]");
  if (FindWindowW(kHostWindowClass, nullptr) != nullptr)
    Fail("a copy of the host is running already");

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::printf("%d runs per side, alternating host and floor, after one unrecorded run of each.\n\n",
              runs);
  bench::PrintTableHeader();
  MeasureTimeToEngine(runs, job);
  MeasureFirstLaunch(runs, job);
  MeasureImageMapping(runs);
  MeasureHandOff(runs, job);
  MeasureFootprint(runs, job);
  MeasureEmptyProgram(runs, job);
  CloseHandle(job);
  return 0;
}
