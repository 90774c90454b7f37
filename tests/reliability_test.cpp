// The host under load and abuse, driven as users and installers drive it:
// bursts of simultaneous launches, a first copy killed outright, storms of
// window messages, and a plugin library missing from the folder.
#include <windows.h>
// After windows.h, which they need.
#include <ntstatus.h>
#include <psapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kBurstSize = 20;
constexpr int kBurstRounds = 3;

bool MutexExists() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"TunoraMutex");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// Starts count launches as close together as Windows allows: all created
// suspended, then resumed one after the other.
std::vector<std::unique_ptr<test::HostProcess>> LaunchTogether(int count) {
  std::vector<std::unique_ptr<test::HostProcess>> launches;
  for (int index = 0; index < count; ++index) {
    test::LaunchOptions options;
    options.creation_flags = CREATE_SUSPENDED;
    launches.push_back(std::make_unique<test::HostProcess>(L"burst", options));
  }
  for (auto& launch : launches) launch->Resume();
  return launches;
}

// With no copy running, a burst of launches leaves exactly one first copy,
// with one window; every other launch hands off and exits 0.
void BurstWithoutARunningCopyLeavesOneFirstCopy() {
  for (int round = 0; round < kBurstRounds; ++round) {
    ok(test::HostWindows().empty() && !MutexExists(), "round %d: a copy is left from before",
       round);
    auto launches = LaunchTogether(kBurstSize);
    int exited = 0, still_running = 0;
    test::HostProcess* first_copy = nullptr;
    for (auto& launch : launches) {
      const DWORD exit_code = launch->WaitForExit(exited + still_running == 0 ? 20000 : 5000);
      if (exit_code == STILL_ACTIVE) {
        ++still_running;
        first_copy = launch.get();
      } else {
        ++exited;
        ok(exit_code == 0, "round %d: a later launch exited with %#lx", round, exit_code);
      }
    }
    ok(still_running == 1 && exited == kBurstSize - 1,
       "round %d: %d copies still running, %d exited", round, still_running, exited);
    if (first_copy == nullptr) continue;
    HWND window = first_copy->WaitForWindow();
    ok(window != nullptr, "round %d: the first copy has no window", round);
    ok(test::HostWindows().size() == 1, "round %d: %zu windows of the host's class", round,
       test::HostWindows().size());
    PostMessageW(window, WM_CLOSE, 0, 0);
    ok(first_copy->WaitForExit() == 0, "round %d: the first copy did not end with 0", round);
    launches.clear();
  }
  std::printf("%d rounds of %d simultaneous launches\n", kBurstRounds, kBurstSize);
}

// A burst against a running copy titled "Tunora": every launch dispatches
// to its window and exits 0; the window ends visible, restored, foreground.
void BurstAgainstARunningCopyHandsEveryLaunchOver() {
  test::HostProcess first;
  HWND window = first.WaitForWindow();
  ok(window != nullptr, "the first copy has no window");
  if (window == nullptr) return;
  SetWindowTextW(window, L"Tunora");
  ShowWindow(window, SW_MINIMIZE);

  test::Recording recording;
  auto launches = LaunchTogether(kBurstSize);
  int dispatched_launches = 0;
  for (auto& launch : launches) {
    ok(launch->WaitForExit(20000) == 0, "a later launch did not exit with 0");
    const std::vector<test::Call> calls = recording.CallsOf(launch->pid());
    const bool dispatched = calls.size() == 1 && calls[0].function == "DispatchToProtocolHandler" &&
                            test::Handle(calls[0]["hwnd"]) == test::Handle(window);
    dispatched_launches += dispatched;
  }
  ok(dispatched_launches == kBurstSize, "%d of %d launches dispatched to the window",
     dispatched_launches, kBurstSize);
  // The last launches' calls may still be on their way through the system.
  test::WaitUntil(
      [&] {
        return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window;
      },
      5000);
  const test::WindowState state = test::ReadWindowState(window);
  ok(state.visible && !state.minimized, "window visible %d, minimised %d", state.visible,
     state.minimized);
  HWND foreground = GetForegroundWindow();
  wchar_t foreground_class[64] = L"";
  GetClassNameW(foreground, foreground_class, 64);
  ok(state.foreground, "window not in the foreground; %p of class %s is",
     static_cast<void*>(foreground), test::Narrow(foreground_class).c_str());
  ok(test::HostWindows().size() == 1, "%zu windows of the host's class",
     test::HostWindows().size());
}

// A first copy killed outright leaves nothing that stops the next launch
// from being a first copy.
void LaunchAfterAKilledFirstCopyIsAFirstLaunch() {
  {
    test::HostProcess first;
    ok(first.WaitForWindow() != nullptr, "the first copy has no window");
    first.Terminate();
  }
  ok(!MutexExists(), "the mutex outlived its process");
  test::HostProcess next;
  ok(next.WaitForWindow() != nullptr, "the launch after a killed copy did not open its window");
}

// What a process holds, read from outside it. Wine answers GetGuiResources
// and GetProcessHandleCount with 0, so windows and kernel handles are
// counted directly and memory is summed from the address space.
struct ProcessCounts {
  size_t windows;
  size_t handles;
  size_t private_bytes;
};

size_t CountWindows(DWORD pid) {
  struct Count {
    DWORD pid;
    size_t windows;
  } count = {pid, 0};
  const auto count_window = [](HWND window, LPARAM parameter) -> BOOL {
    auto* count = reinterpret_cast<Count*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == count->pid) ++count->windows;
    return TRUE;
  };
  EnumWindows(count_window, reinterpret_cast<LPARAM>(&count));
  for (HWND top : test::HostWindows(pid))
    EnumChildWindows(top, count_window, reinterpret_cast<LPARAM>(&count));
  return count.windows;
}

// Kernel handles are multiples of 4; a value the process holds can be
// duplicated from it, any other cannot.
size_t CountHandles(HANDLE process) {
  size_t handles = 0;
  for (uintptr_t value = 4; value < 0x4000; value += 4) {
    HANDLE duplicate = nullptr;
    if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &duplicate,
                        0, FALSE, DUPLICATE_SAME_ACCESS)) {
      ++handles;
      CloseHandle(duplicate);
    }
  }
  return handles;
}

size_t PrivateBytes(HANDLE process) {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* address = nullptr;
       VirtualQueryEx(process, address, &region, sizeof region) == sizeof region;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

ProcessCounts ReadCounts(DWORD pid) {
  ProcessCounts counts = {};
  HANDLE process =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid);
  if (process == nullptr) return counts;
  counts.windows = CountWindows(pid);
  counts.handles = CountHandles(process);
  counts.private_bytes = PrivateBytes(process);
  CloseHandle(process);
  return counts;
}

// Tens of thousands of mixed messages: the window survives, and the
// process's windows, kernel handles and memory stay where they were. Sent
// from another process, so WM_DPICHANGED, whose rectangle would not cross,
// comes as a real resize instead.
void MessageStormLeavesObjectCountsFlat() {
  test::ScopedEnvironment handled({{L"TUNORA_STANDIN_HANDLED", L"0x8123=42"}});
  test::HostProcess host;
  HWND window = host.WaitForWindow();
  ok(window != nullptr, "no window");
  if (window == nullptr) return;

  constexpr int kRounds = 5000;
  const auto send_round = [&](int round) {
    const int width = 600 + round % 400, height = 400 + round % 300;
    SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    SetWindowPos(window, nullptr, 20 + round % 50, 20, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(window, WM_ACTIVATE, round % 2 ? WA_ACTIVE : WA_INACTIVE, 0);
    SendMessageW(window, WM_FONTCHANGE, 0, 0);
    SendMessageW(window, WM_SETTINGCHANGE, 0, 0);
    SendMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    return SendMessageW(window, 0x8123, 0, 0) == 42;
  };
  // A first round brings every lazily created object into being.
  send_round(0);
  const ProcessCounts before = ReadCounts(host.pid());
  int engine_answers = 0;
  for (int round = 1; round <= kRounds; ++round) engine_answers += send_round(round);
  const ProcessCounts after = ReadCounts(host.pid());

  ok(engine_answers == kRounds, "the engine answered %d of %d handled messages", engine_answers,
     kRounds);
  ok(IsWindow(window) && host.WaitForExit(0) == STILL_ACTIVE, "the host did not survive the storm");
  ok(before.windows > 0 && after.windows == before.windows, "windows %zu -> %zu", before.windows,
     after.windows);
  ok(before.handles > 0 && after.handles == before.handles, "kernel handles %zu -> %zu",
     before.handles, after.handles);
  // A leak of a few bytes a message would show; the heap may settle a little.
  ok(after.private_bytes <= before.private_bytes + 64 * 1024, "private memory %zu KiB -> %zu KiB",
     before.private_bytes / 1024, after.private_bytes / 1024);
  std::printf(
      "%d messages sent; windows %zu -> %zu, kernel handles %zu -> %zu, private KiB %zu -> %zu\n",
      kRounds * 8, before.windows, after.windows, before.handles, after.handles,
      before.private_bytes / 1024, after.private_bytes / 1024);
}

// A plugin library missing from the folder: the loader refuses to start the
// process, so nothing of the host runs and nothing is left behind.
void MissingPluginLibraryStopsTheLoader() {
  const test::HostCopy copy(L"vclibs_plugin.dll");
  test::LaunchOptions options;
  options.executable = copy.executable();
  test::Recording recording;
  test::HostProcess host(L"", options);
  const DWORD exit_code = host.WaitForExit(20000);
  ok(exit_code == static_cast<DWORD>(STATUS_DLL_NOT_FOUND),
     "exit code %#lx, expected STATUS_DLL_NOT_FOUND", exit_code);
  ok(recording.CallsOf(host.pid()).empty(), "the host ran: %zu calls recorded",
     recording.CallsOf(host.pid()).size());
  ok(test::HostWindows().empty(), "a window was left behind");
  ok(!MutexExists(), "the mutex was left behind");
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(
      argc, argv,
      {{"burst_without_running_copy", BurstWithoutARunningCopyLeavesOneFirstCopy},
       {"burst_against_running_copy", BurstAgainstARunningCopyHandsEveryLaunchOver},
       {"killed_first_copy", LaunchAfterAKilledFirstCopyIsAFirstLaunch},
       {"message_storm", MessageStormLeavesObjectCountsFlat},
       {"missing_plugin_library", MissingPluginLibraryStopsTheLoader}});
}
