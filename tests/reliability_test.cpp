// The host under load and abuse, driven as users and installers drive it:
// bursts of simultaneous launches, a first copy killed outright, storms of
// window messages, and a plugin library missing from the folder.
#include <windows.h>
// After windows.h, which they need.
#include <ntstatus.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kBurstSize = 20;
constexpr int kBurstRounds = 3;
// A later launch waits for nothing past its deadline, 10 s from its start;
// starting and ending a process under load takes a few seconds more.
constexpr ULONGLONG kLaterLaunchBoundMs = 14000 + test::kSharedMachineMarginMs;
// How long a test waits for a launch that should end by itself.
constexpr DWORD kLaunchEndTimeoutMs = 30000;

// A launch of tunora.exe with a command-line argument of its own, by which
// its delivery is traced.
struct Launch {
  std::string argument;
  std::unique_ptr<test::HostProcess> process;
  // The calls from its start on: Wine reuses process ids, so the calls of a
  // process are the calls of its id recorded since it started.
  test::Recording since_start;
  // Times Wine refused to create the process before it started.
  int refusals = 0;
  // Whether its command line carries arguments after a link, which the
  // launch must refuse.
  bool injected = false;
  // It became a running copy, hung, and the test ended it.
  bool killed = false;
};

// Starts a launch; a start that Wine refuses (it does under load) is tried
// again a few times, and counted.
Launch StartLaunch(const std::string& argument, DWORD creation_flags = 0) {
  constexpr int kStartAttempts = 5;
  Launch launch;
  launch.argument = argument;
  test::LaunchOptions options;
  options.creation_flags = creation_flags;
  options.refusal_allowed = true;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    launch.process = std::make_unique<test::HostProcess>(test::Widen(argument), options);
    if (launch.process->started()) break;
    ++launch.refusals;
    Sleep(200);
  }
  ok(launch.process->started(), "%s: Wine refused every start, last with error %lu",
     argument.c_str(), launch.process->start_error());
  return launch;
}

// Starts count launches as close together as Windows allows: all created
// suspended, then resumed one after the other.
std::vector<Launch> LaunchTogether(int count, const std::string& name) {
  std::vector<Launch> launches;
  for (int index = 0; index < count; ++index)
    launches.push_back(StartLaunch(name + "-" + std::to_string(index), CREATE_SUSPENDED));
  for (Launch& launch : launches) launch.process->Resume();
  return launches;
}

// The statuses with which the loader ends a process that it cannot start,
// all reported before the program's entry point runs. Any other status (an
// access violation, a stack overrun, a heap corruption) is a crash of code
// that ran.
constexpr NTSTATUS kLoaderStatuses[] = {
    STATUS_NO_MEMORY,             // no memory for the process's heap, stack or libraries
    STATUS_INVALID_IMAGE_FORMAT,  // the executable or a library is no image it can map
    STATUS_DLL_NOT_FOUND,         // a library that the program imports is missing
    STATUS_ORDINAL_NOT_FOUND,     // an import by number is missing from its library
    STATUS_ENTRYPOINT_NOT_FOUND,  // an import by name is missing from its library
    STATUS_DLL_INIT_FAILED,       // a library's initialisation failed
};

// The launches of one test that ended in the loader, by status.
class LoaderRefusals {
 public:
  // Counts a launch that ended in the loader: with a loader status, and with
  // no call recorded for its process, since none of the host's code ran.
  // Such a launch is the system's refusal, not a lost launch. Returns
  // whether it was one.
  bool Count(DWORD exit_code, bool calls_recorded) {
    const auto status = static_cast<NTSTATUS>(exit_code);
    if (calls_recorded || std::find(std::begin(kLoaderStatuses), std::end(kLoaderStatuses),
                                    status) == std::end(kLoaderStatuses)) {
      return false;
    }
    ++by_status_[exit_code];
    ++total_;
    return true;
  }
  // Wine ends a launch in the loader now and then under load; more than a
  // few in one test is a fault that would otherwise pass as the system's.
  void CheckFew() const {
    constexpr int kMostRefusals = 3;
    std::string statuses;
    for (const auto& [status, count] : by_status_) {
      char entry[48];
      std::snprintf(entry, sizeof entry, "%s%d with %#lx", statuses.empty() ? "" : ", ", count,
                    status);
      statuses += entry;
    }
    ok(total_ <= kMostRefusals, "%d launches ended in the loader (%s), more than load explains",
       total_, statuses.c_str());
  }

 private:
  std::map<DWORD, int> by_status_;
  int total_ = 0;
};

// The processes that recorded any call: those in which the host's code ran.
std::set<unsigned long> RecordedProcesses(const std::vector<test::Call>& calls) {
  std::set<unsigned long> processes;
  for (const test::Call& call : calls) processes.insert(call.pid);
  return processes;
}

// Noted in the recording just before the test ends a hung copy, which
// records nothing more; no other engine can start before it is gone.
constexpr char kKilledEvent[] = "KilledByTheTest";

// Where the arguments of launches were delivered, from the calls recorded:
// the number of times each argument reached a running engine, as start-up
// arguments or handed over from a later launch.
struct Deliveries {
  std::map<std::string, int> count;
  // Hand-offs received by a process whose engine was not running.
  int to_no_engine = 0;
  // Engine starts while another process's engine was running.
  int overlapping_engines = 0;
};

Deliveries ReadDeliveries(const std::vector<test::Call>& calls) {
  Deliveries deliveries;
  std::set<unsigned long> running;
  for (const test::Call& call : calls) {
    if (call.function == "FlutterDesktopEngineCreate" && test::Handle(call.result) != 0) {
      deliveries.overlapping_engines += running.empty() ? 0 : 1;
      running.insert(call.pid);
      for (const std::string& argument : test::ParseList(call["argv"]))
        ++deliveries.count[argument];
    } else if (call.function == "FlutterDesktopViewControllerDestroy" ||
               call.function == kKilledEvent) {
      running.erase(call.pid);
    } else if (call.function == "ApplicationReceivedCommandLine") {
      deliveries.to_no_engine += running.count(call.pid) == 0 ? 1 : 0;
      for (const std::string& argument : test::ArgumentsOf(call["command_line"]))
        ++deliveries.count[argument];
    }
  }
  return deliveries;
}

// With no copy running, a burst of launches leaves exactly one first copy,
// with one window; every other launch waits until the application has
// titled that window, hands its arguments over and exits 0.
void BurstWithoutARunningCopyLeavesOneFirstCopy() {
  test::ScopedEnvironment titled({{L"TUNORA_STANDIN_SHOW_WINDOW", L"1"}});
  int refusals = 0;
  LoaderRefusals loader_refusals;
  for (int round = 0; round < kBurstRounds; ++round) {
    ok(test::HostWindows().empty() && !test::HostMutexExists(),
       "round %d: a copy is left from before", round);
    test::Recording recording;
    std::vector<Launch> launches = LaunchTogether(kBurstSize, "burst-" + std::to_string(round));
    std::vector<Launch*> still_running;
    const auto running = [&] {
      return std::count_if(launches.begin(), launches.end(), [](const Launch& launch) {
        return launch.process->started() && launch.process->WaitForExit(0) == STILL_ACTIVE;
      });
    };
    test::WaitUntil([&] { return running() <= 1; }, kLaunchEndTimeoutMs);
    const std::set<unsigned long> recorded_processes = RecordedProcesses(recording.Calls());
    for (Launch& launch : launches) {
      refusals += launch.refusals;
      if (!launch.process->started()) continue;
      const DWORD exit_code = launch.process->WaitForExit(0);
      if (exit_code == STILL_ACTIVE) {
        still_running.push_back(&launch);
      } else if (loader_refusals.Count(exit_code,
                                       recorded_processes.count(launch.process->pid()) > 0)) {
        ++refusals;
      } else {
        ok(exit_code == 0, "round %d: %s exited with %#lx", round, launch.argument.c_str(),
           exit_code);
      }
    }
    if (!ok(still_running.size() == 1, "round %d: %zu copies still running", round,
            still_running.size())) {
      continue;
    }
    const Deliveries deliveries = ReadDeliveries(recording.Calls());
    for (const Launch& launch : launches) {
      const DWORD exit_code = launch.process->WaitForExit(0);
      if (!launch.process->started() || (exit_code != 0 && exit_code != STILL_ACTIVE)) continue;
      const auto found = deliveries.count.find(launch.argument);
      ok(found != deliveries.count.end() && found->second == 1, "round %d: %s delivered %d times",
         round, launch.argument.c_str(), found == deliveries.count.end() ? 0 : found->second);
    }
    HWND window = still_running[0]->process->WaitForWindow();
    ok(window != nullptr, "round %d: the first copy has no window", round);
    ok(test::HostWindows().size() == 1, "round %d: %zu windows of the host's class", round,
       test::HostWindows().size());
    PostMessageW(window, WM_CLOSE, 0, 0);
    ok(still_running[0]->process->WaitForExit() == 0, "round %d: the first copy did not end with 0",
       round);
  }
  loader_refusals.CheckFew();
  std::printf("%d rounds of %d simultaneous launches; %d starts refused by the system\n",
              kBurstRounds, kBurstSize, refusals);
}

// A burst against a running copy titled "Tunora": every launch dispatches
// to its window, its arguments reach the running engine once, and it exits
// 0; the window ends visible, restored, foreground.
void BurstAgainstARunningCopyHandsEveryLaunchOver() {
  test::HostProcess first;
  HWND window = first.WaitForWindow();
  ok(window != nullptr, "the first copy has no window");
  if (window == nullptr) return;
  SetWindowTextW(window, L"Tunora");
  ShowWindow(window, SW_MINIMIZE);

  test::Recording recording;
  std::vector<Launch> launches = LaunchTogether(kBurstSize, "burst");
  int dispatched_launches = 0, refusals = 0;
  LoaderRefusals loader_refusals;
  for (Launch& launch : launches) {
    refusals += launch.refusals;
    if (!launch.process->started()) continue;
    const DWORD exit_code = launch.process->WaitForExit(kLaunchEndTimeoutMs);
    const std::vector<test::Call> calls = recording.CallsOf(launch.process->pid());
    if (loader_refusals.Count(exit_code, !calls.empty())) {
      ++refusals;
      continue;
    }
    ok(exit_code == 0, "%s exited with %#lx", launch.argument.c_str(), exit_code);
    const bool dispatched = calls.size() == 1 && calls[0].function == "DispatchToProtocolHandler" &&
                            test::Handle(calls[0]["hwnd"]) == test::Handle(window);
    ok(dispatched, "%s: did not dispatch to the running copy's window", launch.argument.c_str());
    dispatched_launches += dispatched;
  }
  const std::vector<std::vector<std::string>> handed_over =
      test::HandedOverArguments(recording.CallsOf(first.pid()));
  ok(static_cast<int>(handed_over.size()) == dispatched_launches,
     "%zu command lines reached the running copy from %d dispatching launches", handed_over.size(),
     dispatched_launches);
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
  loader_refusals.CheckFew();
  std::printf("%d of %d launches dispatched; %d starts refused by the system\n",
              dispatched_launches, kBurstSize, refusals);
}

// --- The launch race ----------------------------------------------------------

// A number from the environment, or fallback when it is not set.
unsigned long NumberSetting(const wchar_t* name, unsigned long fallback) {
  wchar_t value[32];
  const DWORD length = GetEnvironmentVariableW(name, value, 32);
  if (length == 0 || length >= 32) return fallback;
  return std::wcstoul(value, nullptr, 10);
}

// Closes every window of the host's class, and ends the copies that hang,
// as a user would with the task manager.
void CloseEveryCopy(std::vector<Launch>& launches) {
  for (HWND window : test::HostWindows()) PostMessageW(window, WM_CLOSE, 0, 0);
  for (Launch& launch : launches) {
    if (!launch.process->started() || launch.process->WaitForExit(0) != STILL_ACTIVE ||
        launch.since_start.CallsOf(launch.process->pid(), {"ApplicationHangs"}).empty()) {
      continue;
    }
    test::Recording::Note(launch.process->pid(), kKilledEvent);
    launch.process->Terminate();
    launch.killed = true;
  }
}

// Waits until every launch has ended, closing the copies that run meanwhile
// now and then; returns how many were still running after the bound.
int SettleLaunches(std::vector<Launch>& launches) {
  constexpr ULONGLONG kSettleBoundMs = 90000;
  constexpr ULONGLONG kCloseIntervalMs = 1000;
  const ULONGLONG deadline = GetTickCount64() + kSettleBoundMs;
  ULONGLONG last_close = 0;
  const auto all_ended = [&] {
    return std::all_of(launches.begin(), launches.end(), [](const Launch& launch) {
      return !launch.process->started() || launch.process->WaitForExit(0) != STILL_ACTIVE;
    });
  };
  while (!all_ended() && GetTickCount64() < deadline) {
    if (GetTickCount64() - last_close >= kCloseIntervalMs) {
      CloseEveryCopy(launches);
      last_close = GetTickCount64();
    }
    test::WaitUntil([] { return false; }, 100);
  }
  int stragglers = 0;
  for (Launch& launch : launches) {
    if (launch.process->started() && launch.process->WaitForExit(0) == STILL_ACTIVE) {
      ++stragglers;
      launch.process->Terminate();
    }
  }
  return stragglers;
}

// The value at fraction of sorted values (0 when there are none).
ULONGLONG Percentile(std::vector<ULONGLONG> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Launches, each with an argument of its own, fired at random moments across
// running copies' start-up (the application titles the window a random while
// after its first frame), running life (round by round the copies answer
// hand-offs at once, are busy a while with each, or hang in the first and
// are ended by the test as a user would) and shut-down (the engine takes a random while to stop),
// with closes issued among them; some launches carry a link with arguments after it. Whatever the
// moment, a launch that exits 0 has delivered its arguments exactly once to a running engine, one
// that exits otherwise (but for 3, delivery unknown) has delivered nothing, a link with arguments
// after it is refused with 4, no later launch outlives its bound, no two engines run at once and no
// process is left. Seeded: TUNORA_RACE_SEED and TUNORA_RACE_LAUNCHES repeat or lengthen a run
// (bench/soak.sh).
void LaunchRaceDeliversEveryLaunchOnce() {
  constexpr int kLaunchesPerRound = 50;
  constexpr int kClosesPerRound = 3;
  constexpr DWORD kRoundMs = 6000;
  constexpr DWORD kLongestTitleDelayMs = 1500;
  constexpr DWORD kLongestShutdownMs = 1000;
  constexpr DWORD kLongestBusyMs = 2000;
  // Per cent of launches with a link followed by arguments.
  constexpr int kInjectedPercent = 10;
  // How the running copies of a round take hand-offs, round after round.
  enum class CopyState { kPrompt, kBusy, kHung };
  constexpr CopyState kCopyStates[] = {CopyState::kPrompt, CopyState::kBusy, CopyState::kHung};
  constexpr DWORD kExitDeliveryUnknown = 3;
  constexpr DWORD kExitArgumentsAfterLink = 4;
  const unsigned long seed = NumberSetting(L"TUNORA_RACE_SEED", 20261215);
  const int launch_count = static_cast<int>(NumberSetting(L"TUNORA_RACE_LAUNCHES", 200));
  std::mt19937 random(seed);
  std::uniform_int_distribution<DWORD> moment(0, kRoundMs);
  std::uniform_int_distribution<DWORD> title_delay(0, kLongestTitleDelayMs);
  std::uniform_int_distribution<DWORD> shutdown(0, kLongestShutdownMs);
  std::uniform_int_distribution<DWORD> busy(0, kLongestBusyMs);
  std::uniform_int_distribution<int> percent(0, 99);

  test::ScopedEnvironment titled({{L"TUNORA_STANDIN_SHOW_WINDOW", L"1"}});
  test::Recording recording;
  std::vector<Launch> launches;
  int stragglers = 0;
  for (int first = 0; first < launch_count; first += kLaunchesPerRound) {
    const CopyState copy_state = kCopyStates[(first / kLaunchesPerRound) % std::size(kCopyStates)];
    // Each moment is a launch, or a close when it carries no argument.
    std::vector<std::pair<DWORD, std::string>> moments;
    for (int index = first; index < std::min(first + kLaunchesPerRound, launch_count); ++index)
      moments.emplace_back(moment(random),
                           "race-" + std::to_string(seed) + "-" + std::to_string(index));
    for (int close = 0; close < kClosesPerRound; ++close) moments.emplace_back(moment(random), "");
    std::sort(moments.begin(), moments.end());

    std::vector<Launch> round;
    const ULONGLONG round_start = GetTickCount64();
    for (const auto& [at_ms, argument] : moments) {
      const ULONGLONG due = round_start + at_ms;
      if (GetTickCount64() < due) Sleep(static_cast<DWORD>(due - GetTickCount64()));
      if (argument.empty()) {
        CloseEveryCopy(round);
        continue;
      }
      // Whichever launch becomes a running copy starts, stops and takes
      // hand-offs this way.
      const test::ScopedEnvironment pace(
          {{L"TUNORA_STANDIN_SHOW_DELAY_MS", std::to_wstring(title_delay(random))},
           {L"TUNORA_STANDIN_SHUTDOWN_MS", std::to_wstring(shutdown(random))},
           {L"TUNORA_STANDIN_HANG", copy_state == CopyState::kHung ? L"0x004a" : L""},
           {L"TUNORA_STANDIN_BUSY_MS",
            copy_state == CopyState::kBusy ? std::to_wstring(busy(random)) : L""}});
      // As a launcher that does not encode the quotes of a link passes it.
      const bool injected = percent(random) < kInjectedPercent;
      round.push_back(StartLaunch(
          injected ? "\"tunora://connect?server=" + argument + "\" --inject \"y\"" : argument));
      round.back().argument = argument;
      round.back().injected = injected;
    }
    stragglers += SettleLaunches(round);
    for (Launch& launch : round) launches.push_back(std::move(launch));
  }

  const std::vector<test::Call> calls = recording.Calls();
  const Deliveries deliveries = ReadDeliveries(calls);
  LoaderRefusals loader_refusals;
  int refusals = 0, delivered_once = 0, lost = 0, exited_non_zero = 0, unknown = 0, over_bound = 0,
      injected_refused = 0, killed = 0;
  std::vector<ULONGLONG> hand_off_ms;
  ULONGLONG longest_later_ms = 0;
  for (const Launch& launch : launches) {
    refusals += launch.refusals;
    // The tunora: link of an injected launch holds the argument.
    int delivered = 0;
    for (const auto& [argument, times] : deliveries.count) {
      if (argument == launch.argument || argument == "tunora://connect?server=" + launch.argument) {
        delivered += times;
      }
    }
    const unsigned long pid = launch.process->pid();
    const bool became_running_copy =
        !launch.since_start.CallsOf(pid, {"FlutterDesktopEngineCreate"}).empty();
    // Ended by the test, so its process handle is gone.
    if (launch.killed) {
      ++killed;
      ok(became_running_copy && delivered == 1, "%s hung without being a running copy",
         launch.argument.c_str());
      continue;
    }
    if (!launch.process->started()) continue;
    const DWORD exit_code = launch.process->WaitForExit(0);
    if (loader_refusals.Count(exit_code, !launch.since_start.CallsOf(pid).empty())) {
      ++refusals;
      continue;
    }
    if (launch.injected) {
      const bool refused = exit_code == kExitArgumentsAfterLink && delivered == 0 &&
                           launch.since_start.CallsOf(pid).empty();
      injected_refused += refused ? 1 : 0;
      ok(refused, "%s, a link with arguments after it, exited with %#lx, delivered %d times",
         launch.argument.c_str(), exit_code, delivered);
    } else if (exit_code == 0) {
      if (delivered == 1) {
        ++delivered_once;
      } else {
        ++lost;
        ok(false, "%s exited 0 but was delivered %d times", launch.argument.c_str(), delivered);
      }
    } else {
      ++exited_non_zero;
      if (exit_code == kExitDeliveryUnknown) ++unknown;
      ok(delivered == 0 || (exit_code == kExitDeliveryUnknown && delivered == 1),
         "%s exited with %#lx but was delivered %d times", launch.argument.c_str(), exit_code,
         delivered);
    }
    if (!became_running_copy) {
      const ULONGLONG lifetime = launch.process->LifetimeMs();
      longest_later_ms = std::max(longest_later_ms, lifetime);
      if (lifetime > kLaterLaunchBoundMs) {
        ++over_bound;
        ok(false, "%s ran for %llu ms", launch.argument.c_str(), lifetime);
      }
      if (exit_code == 0) hand_off_ms.push_back(lifetime);
    }
  }
  ok(deliveries.overlapping_engines == 0, "%d engines started while another ran",
     deliveries.overlapping_engines);
  ok(deliveries.to_no_engine == 0, "%d hand-offs reached a copy without a running engine",
     deliveries.to_no_engine);
  ok(stragglers == 0, "%d launches still running at the end", stragglers);
  ok(test::HostWindows().empty() && !test::HostMutexExists(), "a copy is left behind");
  ok(launches.size() >= static_cast<size_t>(launch_count), "only %zu launches", launches.size());
  loader_refusals.CheckFew();

  std::printf(
      "seed %lu: %zu launches (%d starts refused by the system), %d delivered exactly once, %d "
      "lost, %d exited non-zero (%d of them delivery unknown), %d links with arguments after them "
      "refused, %d hung copies ended, %d over the %llu ms bound (longest %llu ms), %d overlapping "
      "engines, %d stragglers\n",
      seed, launches.size(), refusals, delivered_once, lost, exited_non_zero, unknown,
      injected_refused, killed, over_bound, kLaterLaunchBoundMs, longest_later_ms,
      deliveries.overlapping_engines, stragglers);
  std::printf(
      "hand-off latency, process creation to exit: median %llu ms, 95th percentile %llu ms\n",
      Percentile(hand_off_ms, 0.5), Percentile(hand_off_ms, 0.95));
}

// A first copy killed outright leaves nothing that stops the next launch
// from being a first copy.
void LaunchAfterAKilledFirstCopyIsAFirstLaunch() {
  {
    test::HostProcess first;
    ok(first.WaitForWindow() != nullptr, "the first copy has no window");
    first.Terminate();
  }
  ok(!test::HostMutexExists(), "the mutex outlived its process");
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
  ok(!test::HostMutexExists(), "the mutex was left behind");
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(
      argc, argv,
      {{"burst_without_running_copy", BurstWithoutARunningCopyLeavesOneFirstCopy},
       {"burst_against_running_copy", BurstAgainstARunningCopyHandsEveryLaunchOver},
       {"launch_race", LaunchRaceDeliversEveryLaunchOnce},
       {"killed_first_copy", LaunchAfterAKilledFirstCopyIsAFirstLaunch},
       {"message_storm", MessageStormLeavesObjectCountsFlat},
       {"missing_plugin_library", MissingPluginLibraryStopsTheLoader}});
}
