// tunora.exe started as a process, the way a user, a shell or a debugger
// starts it: the single-instance hand-off of a later launch, the arguments
// that reach the engine, the exit codes of a normal end and of the failures,
// engine-handled messages, and the console the process ends up with. Window
// state is read by this process; the engine's side comes from the stand-ins'
// recording.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr wchar_t kHostClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kMutexName[] = L"TunoraMutex";
constexpr wchar_t kRunningTitle[] = L"Tunora";
constexpr wchar_t kInitialTitle[] = L"VPN DEMO";
constexpr char kCreationFailure[] = "Failed to create view controller.\n";
constexpr char kWindowProcCall[] = "FlutterDesktopViewControllerHandleTopLevelWindowProc";
constexpr DWORD kTimeoutMs = test::kWaitMs;
// A message on which the stand-in application stops its UI thread, given to
// it as TUNORA_STANDIN_HANG.
constexpr UINT kHangMessage = 0x8124;
constexpr wchar_t kHangSetting[] = L"0x8124";
// Bounds a later launch, whose deadline is 10 s from its start.
constexpr DWORD kLaterLaunchTimeoutMs = 30000;
// The exit code of a later launch that handed nothing over.
constexpr DWORD kNoHandOffExitCode = 2;

// --- Windows -----------------------------------------------------------------

// A top-level window of this process with a class of its own, created
// hidden; destroyed, and its class unregistered, when the object goes.
class TestWindow {
 public:
  TestWindow(const wchar_t* class_name, const wchar_t* title) : class_name_(class_name) {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    const bool registered = RegisterClassW(&window_class) != 0;
    const DWORD error = GetLastError();
    ok(registered, "cannot register %s: error %lu", test::Narrow(class_name).c_str(), error);
    window_ = CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ok(window_ != nullptr, "cannot create a %s window", test::Narrow(class_name).c_str());
  }
  ~TestWindow() {
    DestroyWindow(window_);
    UnregisterClassW(class_name_, GetModuleHandleW(nullptr));
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return window_; }

 private:
  const wchar_t* class_name_;
  HWND window_ = nullptr;
};

// The nearest visible top-level window above window in the Z order, if any.
HWND VisibleWindowAbove(HWND window) {
  for (HWND above = GetWindow(window, GW_HWNDPREV); above != nullptr;
       above = GetWindow(above, GW_HWNDPREV)) {
    if (IsWindowVisible(above)) return above;
  }
  return nullptr;
}

// A window's class, title and process, for failure messages.
std::string Describe(HWND window) {
  if (window == nullptr) return "none";
  wchar_t class_name[128] = L"", title[128] = L"";
  GetClassNameW(window, class_name, 128);
  GetWindowTextW(window, title, 128);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return test::Narrow(class_name) + " \"" + test::Narrow(title) + "\" of process " +
         std::to_string(pid);
}

// --- Launches ----------------------------------------------------------------

// A copy of tunora.exe that was started, ran to its end, and what it did.
struct FinishedLaunch {
  DWORD pid = 0;
  DWORD exit_code = STILL_ACTIVE;
  std::vector<test::Call> calls;
};

FinishedLaunch LaunchToTheEnd(const std::wstring& arguments = L"",
                              const test::LaunchOptions& options = {}) {
  test::Recording recording;
  test::HostProcess process(arguments, options);
  FinishedLaunch launch;
  launch.pid = process.pid();
  launch.exit_code = process.WaitForExit(kLaterLaunchTimeoutMs);
  launch.calls = recording.CallsOf(process.pid());
  return launch;
}

// The first copy, running with its window open (hidden, as created).
struct FirstCopy {
  test::Recording recording;
  test::HostProcess process;
  HWND window = nullptr;

  FirstCopy() : window(process.WaitForWindow(kTimeoutMs)) {
    ok(window != nullptr, "the first copy opened no window");
  }
  bool running() { return process.WaitForExit(0) == STILL_ACTIVE; }
  // The arguments of the later launches that its engine received.
  std::vector<std::vector<std::string>> HandedOver() const {
    return test::HandedOverArguments(recording.CallsOf(process.pid()));
  }
  // Not SMTO_ABORTIFHUNG, here or in the other tests' sends: a copy that has
  // not yet reached its message loop on a loaded machine reads as hung after
  // 5 s, and the send would fail at once for a copy that is merely starting.
  void SetTitle(const wchar_t* title) {
    DWORD_PTR result = 0;
    ok(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title), SMTO_NORMAL,
                           kTimeoutMs, &result) != 0,
       "the first copy did not take its new title");
  }
  // Stops its UI thread, started with TUNORA_STANDIN_HANG set to
  // kHangSetting; true once it hangs.
  bool Hang() {
    PostMessageW(window, kHangMessage, 0, 0);
    return test::WaitUntil(
        [&] { return !recording.CallsOf(process.pid(), {"ApplicationHangs"}).empty(); },
        kTimeoutMs);
  }
  // Whether its engine has been offered message (as recorded, "0x0010").
  bool Offered(const char* message) const {
    for (const test::Call& call : recording.CallsOf(process.pid(), {kWindowProcCall})) {
      if (call["message"] == message) return true;
    }
    return false;
  }
};

// Answers the debug events of the processes this thread debugs until done()
// holds or timeout_ms passes; a debuggee stands still at each event until it
// is answered. Exceptions other than breakpoints go back to the debuggee.
bool DebugUntil(const std::function<bool()>& done, DWORD timeout_ms = kTimeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    test::PumpMessages();
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, 10)) continue;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

bool HasOpenedItsWindow(DWORD pid) {
  HWND window = test::FindHostWindow(pid);
  return window != nullptr && GetWindow(window, GW_CHILD) != nullptr;
}

std::wstring TempPath(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return temp + name + L"-" + std::to_wstring(GetCurrentProcessId());
}

// A file's whole content as it stands; empty when there is no file.
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  if (FILE* file = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, read);
    std::fclose(file);
  }
  return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// A file's whole content, with line ends as "\n".
std::string ReadText(const std::wstring& path) {
  const std::string text = ReadBytes(path);
  std::string lines;
  for (char c : text) {
    if (c != '\r') lines += c;
  }
  return lines;
}

// --- The single-instance hand-off --------------------------------------------

using ArgumentLists = std::vector<std::vector<std::string>>;

// A later launch while the running copy's window bears the title "Tunora":
// one dispatch with that window, which passes the launch's command line to
// the running copy's engine; the window is restored from minimised, kept
// maximised or shown normally, put above the other windows and into the
// foreground. The later launch exits with 0 and starts nothing of its own.
void LaterLaunchHandsOverToTheTitledWindow() {
  constexpr int kAsCreated = -1;  // never shown
  const struct {
    const char* prior_state;
    int show_command;
    bool maximized;
  } cases[] = {
      {"minimised", SW_MINIMIZE, false},
      {"maximised", SW_MAXIMIZE, true},
      {"hidden", kAsCreated, false},
      // ShowWindow leaves a window shown normally where it is: only the
      // raising brings it to the front.
      {"shown normally", SW_SHOWNORMAL, false},
  };
  for (const auto& test_case : cases) {
    FirstCopy first;
    if (first.window == nullptr) return;
    first.SetTitle(kRunningTitle);
    if (test_case.show_command != kAsCreated) {
      ShowWindowAsync(first.window, test_case.show_command);
      ok(test::WaitUntil(
             [&] {
               return IsWindowVisible(first.window) &&
                      (IsIconic(first.window) != FALSE) ==
                          (test_case.show_command == SW_MINIMIZE) &&
                      (IsZoomed(first.window) != FALSE) == (test_case.show_command == SW_MAXIMIZE);
             },
             kTimeoutMs),
         "%s: the first copy's window was not put in that state", test_case.prior_state);
    }
    // Another window in the foreground, above the running copy's. Raised
    // again until it stays there: the running copy's own activation from
    // the state change above may still be on its way.
    TestWindow other(L"TunoraLaunchTestOther", L"other");
    ShowWindow(other.hwnd(), SW_SHOWNORMAL);
    ok(test::WaitUntil(
           [&] {
             if (GetForegroundWindow() == other.hwnd() &&
                 VisibleWindowAbove(first.window) == other.hwnd()) {
               return true;
             }
             SetWindowPos(other.hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
             SetForegroundWindow(other.hwnd());
             return false;
           },
           kTimeoutMs),
       "%s: this process's window is not in front", test_case.prior_state);

    const FinishedLaunch later = LaunchToTheEnd(L"\"two words\" tunora://connect");
    ok(later.exit_code == 0, "%s: later launch exit code %lu", test_case.prior_state,
       later.exit_code);
    ok_sequence((std::vector<std::string>{"DispatchToProtocolHandler"}),
                test::Functions(later.calls),
                (std::string(test_case.prior_state) + ": calls of the later launch").c_str());
    ok(!later.calls.empty() && test::Handle(later.calls[0]["hwnd"]) == test::Handle(first.window),
       "%s: dispatched another window than the running copy's", test_case.prior_state);
    const ArgumentLists expected = {{"two words", "tunora://connect"}};
    ok(first.HandedOver() == expected,
       "%s: the running copy received %zu command lines, not the later launch's",
       test_case.prior_state, first.HandedOver().size());

    // The showing and raising are posted to the running copy's thread, which
    // carries them out in its own time (late under load, and in a new
    // session). The foreground tells nothing of it: it changes as soon as
    // the later launch asks.
    test::WaitUntil(
        [&] {
          const test::WindowState state = test::ReadWindowState(first.window);
          return state.foreground && state.visible && !state.minimized &&
                 state.maximized == test_case.maximized &&
                 VisibleWindowAbove(first.window) == nullptr;
        },
        kTimeoutMs);
    const test::WindowState state = test::ReadWindowState(first.window);
    ok(state.visible && !state.minimized && state.maximized == test_case.maximized,
       "%s: visible %d minimised %d maximised %d", test_case.prior_state, state.visible,
       state.minimized, state.maximized);
    ok(state.foreground, "%s: not in the foreground", test_case.prior_state);
    ok(VisibleWindowAbove(first.window) == nullptr, "%s: %s is above the running copy's window",
       test_case.prior_state, Describe(VisibleWindowAbove(first.window)).c_str());
    ok(test::HostWindows().size() == 1, "%s: %zu host windows", test_case.prior_state,
       test::HostWindows().size());
    ok(first.running(), "%s: the first copy ended", test_case.prior_state);
  }
}

// A later launch while the running copy is still starting (the application
// titles its window only a while after its first frame) waits for the title
// and hands over then.
void LaterLaunchWaitsForAStartingCopy() {
  test::ScopedEnvironment starting(
      {{L"TUNORA_STANDIN_SHOW_WINDOW", L"1"}, {L"TUNORA_STANDIN_SHOW_DELAY_MS", L"3000"}});
  FirstCopy first;
  if (first.window == nullptr) return;
  ok(FindWindowW(kHostClass, kRunningTitle) == nullptr, "the window was titled at once");
  const FinishedLaunch later = LaunchToTheEnd(L"while-starting");
  ok(later.exit_code == 0, "later launch exit code %lu", later.exit_code);
  ok_sequence((std::vector<std::string>{"DispatchToProtocolHandler"}), test::Functions(later.calls),
              "calls of the later launch");
  const ArgumentLists expected = {{"while-starting"}};
  ok(first.HandedOver() == expected,
     "the running copy received %zu command lines, not the later launch's",
     first.HandedOver().size());
  ok(first.running(), "the first copy ended");
}

// Where in calls the first call of function by process pid is; calls.size()
// when there is none.
size_t IndexOf(const std::vector<test::Call>& calls, DWORD pid, const char* function) {
  for (size_t index = 0; index < calls.size(); ++index) {
    if (calls[index].pid == pid && calls[index].function == function) return index;
  }
  return calls.size();
}

// A later launch while the running copy is ending (its window already
// withdrawn from hand-offs, its engine still shutting down) waits for it to
// end and becomes the running copy itself, with its own arguments. Its
// engine starts only after the other one is down.
void LaterLaunchTakesOverFromAnEndingCopy() {
  test::ScopedEnvironment slow({{L"TUNORA_STANDIN_SHUTDOWN_MS", L"3000"}});
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  PostMessageW(first.window, WM_CLOSE, 0, 0);
  const auto engine_down = [&] {
    return !first.recording.CallsOf(first.process.pid(), {"FlutterDesktopViewControllerDestroy"})
                .empty();
  };
  ok(test::WaitUntil(
         [&] { return FindWindowW(kHostClass, kRunningTitle) == nullptr || engine_down(); },
         kTimeoutMs),
     "the first copy did not close");
  ok(!engine_down(), "the closing window looked like a hand-off target until its engine was down");

  test::HostProcess later(L"after-close");
  HWND later_window = later.WaitForWindow(kLaterLaunchTimeoutMs);
  ok(later_window != nullptr, "the later launch did not become the running copy");
  ok(first.process.WaitForExit(kTimeoutMs) == 0, "the first copy did not end with 0");

  const std::vector<test::Call> calls = first.recording.Calls();
  const size_t first_down =
      IndexOf(calls, first.process.pid(), "FlutterDesktopViewControllerDestroy");
  const size_t later_up = IndexOf(calls, later.pid(), "FlutterDesktopEngineCreate");
  ok(first_down < later_up && later_up < calls.size(),
     "the later launch's engine started at call %zu, the first copy's was down at call %zu",
     later_up, first_down);
  if (later_up < calls.size()) {
    const std::vector<std::string> expected = {"after-close"};
    ok(test::ParseList(calls[later_up]["argv"]) == expected,
       "the later launch's engine started with %s", calls[later_up]["argv"].c_str());
  }
  ok(IndexOf(calls, later.pid(), "DispatchToProtocolHandler") == calls.size(),
     "the later launch also handed over");
  if (later_window != nullptr) PostMessageW(later_window, WM_CLOSE, 0, 0);
  ok(later.WaitForExit(kTimeoutMs) == 0, "the later launch did not end with 0");
}

// Whether process pid has recorded a call of function.
bool HasRecorded(const test::Recording& recording, DWORD pid, const char* function) {
  return !recording.CallsOf(pid, {function}).empty();
}

// Takes every right to TunoraMutex from everyone, as a copy started by
// another user or at a higher integrity level keeps a later launch out of
// its mutex. Handles already open keep their rights.
bool DenyEveryoneTheMutex() {
  HANDLE mutex = OpenMutexW(WRITE_DAC, FALSE, kMutexName);
  if (mutex == nullptr) return false;
  ACL empty_acl;
  InitializeAcl(&empty_acl, sizeof(empty_acl), ACL_REVISION);
  const DWORD status = SetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &empty_acl, nullptr);
  CloseHandle(mutex);
  SetLastError(0xdeadbeef);
  HANDLE denied = CreateMutexW(nullptr, FALSE, kMutexName);
  const DWORD error = GetLastError();
  if (denied != nullptr) CloseHandle(denied);
  return status == ERROR_SUCCESS && denied == nullptr && error == ERROR_ACCESS_DENIED;
}

// Later launches against a running copy in each state that can keep a
// launch from being handed over. Each launch ends within its bound, with an
// exit code that tells what became of it, and its command line reaches the
// running copy once or not at all.
void LaterLaunchesAgainstEachStateOfTheRunningCopy() {
  // A later launch's deadline, 10 s from its start (main.cpp).
  constexpr ULONGLONG kLaterLaunchDeadlineMs = 10000;
  // A launch against a copy that Windows already reports hung gives up at
  // its first look, before its deadline: a launch that waits the deadline
  // out ends with the same exit code, after it.
  constexpr ULONGLONG kGivenUpOnHungMs = kLaterLaunchDeadlineMs - 1;
  // The deadline, and the time Windows takes to start and end the process.
  constexpr ULONGLONG kLaterLaunchBoundMs =
      kLaterLaunchDeadlineMs + 2000 + test::kSharedMachineMarginMs;
  enum class Copy { kNone, kTitled, kUntitled };
  enum class Before { kNothing, kHang, kDenyMutex };
  struct Launch {
    const wchar_t* arguments;
    DWORD exit_code;
    bool delivered;
    ULONGLONG bound_ms;
  };
  const wchar_t* const kInjectedLink = L"\"tunora://connect?server=x\" --inject \"y\"";
  // The same with a link that does not convert to UTF-8.
  const std::wstring injected_unpaired =
      std::wstring(L"\"tunora://connect?x") + wchar_t{0xD800} + L"\" --inject \"y\"";
  const struct {
    const char* name;
    Copy copy;
    const wchar_t* hang;     // TUNORA_STANDIN_HANG for the running copy
    const wchar_t* busy_ms;  // TUNORA_STANDIN_BUSY_MS for the running copy
    const wchar_t* answers;  // TUNORA_STANDIN_BUSY_ANSWERS_SENT for the running copy
    Before before;
    // Each starts once the one before it has dispatched or ended.
    std::vector<Launch> launches;
  } cases[] = {
      {"hung, as Windows reports, before the probe",
       Copy::kTitled,
       kHangSetting,
       L"",
       L"",
       Before::kHang,
       {{L"to-a-hung-copy", 2, false, kGivenUpOnHungMs}}},
      // The first waits for the dispatch up to its deadline, the second for
      // its turn; by then Windows takes the copy as hung.
      {"hung in the dispatch, two launches queued",
       Copy::kTitled,
       L"0x004a",
       L"",
       L"",
       Before::kNothing,
       {{L"first-in-line", 3, false, kLaterLaunchBoundMs},
        {L"second-in-line", 2, false, kLaterLaunchBoundMs}}},
      // Longer than Windows waits before it takes a thread as hung.
      {"busy for less than the deadline",
       Copy::kTitled,
       L"",
       L"6000",
       L"",
       Before::kNothing,
       {{L"to-a-busy-copy", 0, true, kLaterLaunchBoundMs}}},
      // Busy, yet answering the probe meanwhile: only the hand-off's turns
      // keep the second dispatch from reaching it in the middle of the first.
      {"busy and answering, two launches queued",
       Copy::kTitled,
       L"",
       L"2000",
       L"1",
       Before::kNothing,
       {{L"first-queued", 0, true, kLaterLaunchBoundMs},
        {L"second-queued", 0, true, kLaterLaunchBoundMs}}},
      // Another account's copy, or one above this launch's integrity level:
      // never handed over to, shown or raised; the launch waits for its end.
      {"mutex denied, window titled",
       Copy::kTitled,
       L"",
       L"",
       L"",
       Before::kDenyMutex,
       {{L"past-a-denied-mutex", 2, false, kLaterLaunchBoundMs}}},
      {"mutex denied, window untitled",
       Copy::kUntitled,
       L"",
       L"",
       L"",
       Before::kDenyMutex,
       {{L"past-a-denied-mutex", 2, false, kLaterLaunchBoundMs}}},
      {"link with arguments after it, alone",
       Copy::kNone,
       L"",
       L"",
       L"",
       Before::kNothing,
       {{kInjectedLink, 4, false, kLaterLaunchBoundMs}}},
      {"link with arguments after it, against a running copy",
       Copy::kTitled,
       L"",
       L"",
       L"",
       Before::kNothing,
       {{kInjectedLink, 4, false, kLaterLaunchBoundMs}}},
      {"unconvertible link with arguments after it, alone",
       Copy::kNone,
       L"",
       L"",
       L"",
       Before::kNothing,
       {{injected_unpaired.c_str(), 4, false, kLaterLaunchBoundMs}}},
      {"unconvertible link with arguments after it, against a running copy",
       Copy::kTitled,
       L"",
       L"",
       L"",
       Before::kNothing,
       {{injected_unpaired.c_str(), 4, false, kLaterLaunchBoundMs}}},
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment state({{L"TUNORA_STANDIN_HANG", test_case.hang},
                                   {L"TUNORA_STANDIN_BUSY_MS", test_case.busy_ms},
                                   {L"TUNORA_STANDIN_BUSY_ANSWERS_SENT", test_case.answers}});
    std::unique_ptr<FirstCopy> first;
    if (test_case.copy != Copy::kNone) {
      first = std::make_unique<FirstCopy>();
      if (first->window == nullptr) return;
      if (test_case.copy == Copy::kTitled) first->SetTitle(kRunningTitle);
    }
    switch (test_case.before) {
      case Before::kNothing:
        break;
      case Before::kHang:
        ok(first->Hang(), "%s: the running copy did not hang", test_case.name);
        // Windows takes a thread as hung once it has taken no message for 5 s.
        ok(test::WaitUntil([&] { return IsHungAppWindow(first->window) != FALSE; }, 2 * kTimeoutMs),
           "%s: Windows does not report the running copy hung", test_case.name);
        break;
      case Before::kDenyMutex:
        ok(DenyEveryoneTheMutex(), "%s: the mutex is still open to this user", test_case.name);
        break;
    }

    test::Recording recording;
    std::vector<test::HostProcess> launches;
    for (const Launch& launch : test_case.launches) {
      if (!launches.empty()) {
        const DWORD previous = launches.back().pid();
        test::WaitUntil(
            [&] {
              return HasRecorded(recording, previous, "DispatchToProtocolHandler") ||
                     launches.back().WaitForExit(0) != STILL_ACTIVE;
            },
            kTimeoutMs);
      }
      launches.emplace_back(launch.arguments);
    }
    std::vector<std::string> expected_deliveries;
    for (size_t index = 0; index < launches.size(); ++index) {
      const Launch& launch = test_case.launches[index];
      const std::string arguments = test::Narrow(launch.arguments);
      const DWORD exit_code = launches[index].WaitForExit(kLaterLaunchTimeoutMs);
      ok(exit_code == launch.exit_code, "%s: %s: exit code %#lx, not %lu", test_case.name,
         arguments.c_str(), exit_code, launch.exit_code);
      const ULONGLONG life_ms = launches[index].LifetimeMs();
      std::printf("%s: %s: exit code %lu after %llu ms\n", test_case.name, arguments.c_str(),
                  exit_code, life_ms);
      ok(life_ms <= launch.bound_ms, "%s: %s: lived %llu ms, beyond its bound of %llu ms",
         test_case.name, arguments.c_str(), life_ms, launch.bound_ms);
      // A launch whose dispatch did not return in time has dispatched all the same.
      const bool dispatched = launch.delivered || launch.exit_code == 3;
      ok_sequence(dispatched ? std::vector<std::string>{"DispatchToProtocolHandler"}
                             : std::vector<std::string>{},
                  test::Functions(recording.CallsOf(launches[index].pid())),
                  (std::string(test_case.name) + ": calls of " + arguments).c_str());
      if (launch.delivered) expected_deliveries.push_back(arguments);
    }
    // A dispatch starts only once the one before it has returned: after its
    // command line has arrived, which the running copy answers at once.
    const std::vector<test::Call> calls = recording.Calls();
    for (size_t index = 1; index < launches.size(); ++index) {
      const size_t dispatched = IndexOf(calls, launches[index].pid(), "DispatchToProtocolHandler");
      if (dispatched == calls.size() || !first) continue;
      size_t arrived = calls.size();
      for (size_t at = 0; at < calls.size(); ++at) {
        if (calls[at].pid == first->process.pid() &&
            calls[at].function == "ApplicationReceivedCommandLine" &&
            test::ArgumentsOf(calls[at]["command_line"]) ==
                std::vector<std::string>{test::Narrow(test_case.launches[index - 1].arguments)}) {
          arrived = at;
        }
      }
      ok(arrived < dispatched,
         "%s: launch %zu dispatched at call %zu, before the one before it "
         "had arrived (call %zu)",
         test_case.name, index + 1, dispatched, arrived);
    }
    if (first) {
      std::vector<std::string> delivered;
      for (const std::vector<std::string>& handed_over : first->HandedOver()) {
        std::string joined;
        for (const std::string& argument : handed_over)
          joined += (joined.empty() ? "" : " ") + argument;
        delivered.push_back(joined);
      }
      ok_sequence(
          expected_deliveries, delivered,
          (std::string(test_case.name) + ": command lines the running copy received").c_str());
      ok(first->running(), "%s: the running copy ended", test_case.name);
      // Raised only by a hand-off that succeeded: shown by the running copy's
      // thread, which may still be busy when the launch has ended.
      if (!expected_deliveries.empty()) {
        test::WaitUntil([&] { return IsWindowVisible(first->window) != FALSE; }, kTimeoutMs);
      }
      ok(IsWindowVisible(first->window) == !expected_deliveries.empty(),
         "%s: the running copy's window is %s", test_case.name,
         IsWindowVisible(first->window) ? "shown" : "hidden");
    }
    ok(test::HostWindows().size() == (first ? 1u : 0u), "%s: %zu host windows", test_case.name,
       test::HostWindows().size());
  }
}

// The stand-in application's hidden helper window titled "Tunora" in
// process pid; null when there is none.
HWND HelperWindowOf(DWORD pid) {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"FlutterStandInHelper", kRunningTitle);
       window != nullptr;
       window = FindWindowExW(nullptr, window, L"FlutterStandInHelper", kRunningTitle)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid) return window;
  }
  return nullptr;
}

// A later launch that finds no window of the class titled "Tunora" by its
// deadline, or does not get its turn at the hand-off by then, shows a window
// titled "Tunora" of the running copy (of any other class), if there is one,
// and exits with 2 all the same: nothing was handed over. Another program's
// window of that title is never touched. The window is shown without waiting
// on the running copy, which may be hung.
void LaterLaunchWithNothingToHandOverTo() {
  const struct {
    const char* name;
    bool helper_window;   // the running copy has a hidden window titled "Tunora"
    bool foreign_window;  // this process has one too
    bool hung;            // the running copy's UI thread hangs
    bool turn_kept;       // this process keeps the hand-off lock throughout
  } cases[] = {
      {"running copy untitled", false, false, false, false},
      {"another program's window titled Tunora", false, true, false, false},
      {"running copy's helper window titled Tunora", true, true, false, false},
      {"running copy's helper window titled Tunora, copy hung", true, false, true, false},
      {"running copy's helper window titled Tunora, no turn", true, false, false, true},
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment helper(
        {{L"TUNORA_STANDIN_HELPER_TITLE", test_case.helper_window ? kRunningTitle : L""},
         {L"TUNORA_STANDIN_HANG", test_case.hung ? kHangSetting : L""}});
    FirstCopy first;
    if (first.window == nullptr) return;
    HWND helper_window = HelperWindowOf(first.process.pid());
    ok((helper_window != nullptr) == test_case.helper_window, "%s: helper window %p",
       test_case.name, static_cast<void*>(helper_window));
    std::unique_ptr<TestWindow> foreign;
    if (test_case.foreign_window)
      foreign = std::make_unique<TestWindow>(L"TunoraLaunchTestTitled", kRunningTitle);
    if (test_case.hung) ok(first.Hang(), "%s: the running copy did not hang", test_case.name);
    HANDLE lock =
        test_case.turn_kept ? CreateMutexW(nullptr, TRUE, test::kHandOffLockName) : nullptr;

    const FinishedLaunch later = LaunchToTheEnd(L"nothing-to-hand-over-to");
    if (lock != nullptr) {
      ReleaseMutex(lock);
      CloseHandle(lock);
    }
    ok(later.exit_code == kNoHandOffExitCode, "%s: exit code %#lx", test_case.name,
       later.exit_code);
    ok_sequence(std::vector<std::string>{}, test::Functions(later.calls), test_case.name);
    if (helper_window != nullptr && !test_case.hung) {
      ok(test::WaitUntil([&] { return IsWindowVisible(helper_window) != FALSE; }, kTimeoutMs),
         "%s: the helper window was not shown", test_case.name);
    }
    if (foreign) {
      ok(!IsWindowVisible(foreign->hwnd()), "%s: another program's window was shown",
         test_case.name);
    }
    ok(!IsWindowVisible(first.window), "%s: the running copy's window was shown", test_case.name);
    ok(first.HandedOver().empty(), "%s: a command line was handed over", test_case.name);
    ok(first.running(), "%s: the first copy ended", test_case.name);
  }
}

// A launch while the mutex exists but no copy has a window: it waits. When
// the holder releases the mutex, or ends without releasing it, while the
// launch waits, the launch becomes the running copy with its own arguments,
// and at its normal end releases the mutex for the next one (an abandoned
// mutex taken over is owned once, like a released one); when the mutex
// stays, it gives up at its deadline with its own exit code.
void LaunchWhileTheMutexOutlivesTheWindow() {
  enum class Holder { kReleases, kAbandons, kKeeps };
  const struct {
    const char* name;
    Holder holder;
  } cases[] = {
      {"released", Holder::kReleases},
      {"abandoned", Holder::kAbandons},
      {"kept", Holder::kKeeps},
  };
  for (const auto& test_case : cases) {
    // Owned by a thread of its own, which can end without releasing it.
    struct Holding {
      HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      Holder holder;
      DWORD error = 0;
    } holding;
    holding.holder = test_case.holder;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
          auto* holding = static_cast<Holding*>(parameter);
          HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
          holding->error = mutex == nullptr ? GetLastError() : 0;
          SetEvent(holding->created);
          WaitForSingleObject(holding->let_go, INFINITE);
          if (holding->holder == Holder::kReleases) ReleaseMutex(mutex);
          CloseHandle(mutex);
          return 0;
        },
        &holding, 0, nullptr);
    WaitForSingleObject(holding.created, kTimeoutMs);
    ok(holding.error == 0 && test::HostMutexExists(), "%s: cannot create the mutex first: %lu",
       test_case.name, holding.error);
    // Kept open throughout, so that the mutex exists whenever the launch
    // comes to create it, and so that this thread can be the next waiter.
    HANDLE kept = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);

    test::Recording recording;
    test::HostProcess launch(L"mutex-" + test::Widen(test_case.name));
    if (test_case.holder != Holder::kKeeps) {
      // Most likely while the launch waits; before it, the launch finds the
      // mutex free or abandoned and takes it on its first wait.
      Sleep(1000);
      SetEvent(holding.let_go);
      HWND window = launch.WaitForWindow(kLaterLaunchTimeoutMs);
      ok(window != nullptr, "%s: the launch did not become the running copy", test_case.name);
      const std::vector<test::Call> creations =
          recording.CallsOf(launch.pid(), {"FlutterDesktopEngineCreate"});
      const std::vector<std::string> expected = {"mutex-" + std::string(test_case.name)};
      ok(creations.size() == 1 && test::ParseList(creations[0]["argv"]) == expected,
         "%s: %zu engines, started with %s", test_case.name, creations.size(),
         creations.empty() ? "-" : creations[0]["argv"].c_str());
      if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
      ok(launch.WaitForExit(kTimeoutMs) == 0, "%s: the launch did not end with 0", test_case.name);
      const DWORD next_wait = WaitForSingleObject(kept, 0);
      ok(next_wait == WAIT_OBJECT_0, "%s: the next waiter got %#lx from the mutex", test_case.name,
         next_wait);
      if (next_wait == WAIT_OBJECT_0 || next_wait == WAIT_ABANDONED) ReleaseMutex(kept);
    } else {
      ok(launch.WaitForExit(kLaterLaunchTimeoutMs) == kNoHandOffExitCode,
         "%s: the launch did not give up with its exit code", test_case.name);
      ok_sequence(std::vector<std::string>{}, test::Functions(recording.CallsOf(launch.pid())),
                  test_case.name);
      SetEvent(holding.let_go);
    }
    CloseHandle(kept);
    WaitForSingleObject(thread, kTimeoutMs);
    CloseHandle(thread);
    CloseHandle(holding.created);
    CloseHandle(holding.let_go);
    ok(test::HostWindows().empty(), "%s: %zu host windows left", test_case.name,
       test::HostWindows().size());
  }
}

// A command line sent as the protocol handler sends it; the window's answer,
// or -1 when it did not answer.
LRESULT SendCommandLine(HWND window, const wchar_t* command_line) {
  COPYDATASTRUCT data = {};
  data.cbData = static_cast<DWORD>((wcslen(command_line) + 1) * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(command_line);
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          kTimeoutMs, &answer) == 0) {
    return -1;
  }
  return static_cast<LRESULT>(answer);
}

// A running copy that closes withdraws from hand-offs at once, even while a
// hand-off holds the lock: it waits for no launch. A command line that
// reaches it from then on, here while its engine shuts down (answering sent
// messages meanwhile, as a cross-apartment call does), is answered FALSE,
// not taken, and never reaches the engine; before, the window answers TRUE
// once the engine has it.
void ClosingWindowRefusesCommandLines() {
  test::ScopedEnvironment slow(
      {{L"TUNORA_STANDIN_SHUTDOWN_MS", L"2000"}, {L"TUNORA_STANDIN_BUSY_ANSWERS_SENT", L"1"}});
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  const LRESULT before = SendCommandLine(first.window, L"tunora.exe before-the-close");
  ok(before == TRUE, "the running copy answered %lld to a command line",
     static_cast<long long>(before));
  HANDLE lock = CreateMutexW(nullptr, TRUE, test::kHandOffLockName);
  ok(lock != nullptr && GetLastError() != ERROR_ALREADY_EXISTS, "cannot hold the hand-off lock");
  PostMessageW(first.window, WM_CLOSE, 0, 0);
  const DWORD pid = first.process.pid();
  ok(test::WaitUntil([&] { return first.Offered("0x0010"); }, kTimeoutMs),
     "the running copy was not asked to close");
  const LRESULT during = SendCommandLine(first.window, L"tunora.exe during-the-close");
  ok(during == FALSE, "the closing window answered %lld to a command line",
     static_cast<long long>(during));
  ok(!HasRecorded(first.recording, pid, "FlutterDesktopViewControllerDestroy"),
     "the engine was down before the command line reached the closing window");
  ok(FindWindowW(kHostClass, kRunningTitle) == nullptr,
     "the closing window stayed a hand-off target while a hand-off held the lock");
  ReleaseMutex(lock);
  CloseHandle(lock);
  ok(first.process.WaitForExit(kTimeoutMs) == 0, "the running copy did not end with 0");
  ok(first.HandedOver() == ArgumentLists{{"before-the-close"}},
     "the engine received %zu command lines, expected the one sent before the close",
     first.HandedOver().size());
}

// --- Edges of the hand-off ---------------------------------------------------

// Whether process pid started an engine with exactly these arguments, once.
bool StartedWith(const test::Recording& recording, DWORD pid,
                 const std::vector<std::string>& arguments) {
  const std::vector<test::Call> creations = recording.CallsOf(pid, {"FlutterDesktopEngineCreate"});
  return creations.size() == 1 && test::ParseList(creations[0]["argv"]) == arguments;
}

// Where function of a system library lies in process, which has loaded that
// library (not necessarily where this process has it); null when it has not.
void* FunctionIn(HANDLE process, const wchar_t* library, const char* function) {
  HMODULE own = GetModuleHandleW(library);
  const auto* own_function = reinterpret_cast<const BYTE*>(GetProcAddress(own, function));
  HMODULE modules[512];
  DWORD needed = 0;
  if (own_function == nullptr || !EnumProcessModules(process, modules, sizeof modules, &needed)) {
    return nullptr;
  }
  for (DWORD index = 0; index < needed / sizeof(HMODULE) && index < 512; ++index) {
    wchar_t name[MAX_PATH] = L"";
    GetModuleBaseNameW(process, modules[index], name, MAX_PATH);
    if (_wcsicmp(name, library) == 0) {
      return reinterpret_cast<BYTE*>(modules[index]) +
             (own_function - reinterpret_cast<const BYTE*>(own));
    }
  }
  return nullptr;
}

// Debugs the process that this thread started with DEBUG_ONLY_THIS_PROCESS
// until its first call of function (of a system library): there, with the
// process standing still, runs at_call, then lets it make the call and
// stops debugging it. False when the call did not come within timeout_ms.
bool AtFirstCallOf(const wchar_t* library, const char* function,
                   const std::function<void()>& at_call, DWORD timeout_ms = kTimeoutMs) {
#if defined(_M_ARM64) || defined(__aarch64__)
  constexpr BYTE kBreakpointInstruction[] = {0x00, 0x00, 0x3e, 0xd4};  // brk #0xf000
#else
  constexpr BYTE kBreakpointInstruction[] = {0xcc};  // int3
#endif
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  HANDLE process = nullptr;
  BYTE* call = nullptr;
  BYTE original[sizeof kBreakpointInstruction] = {};
  while (GetTickCount64() < deadline) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, 10)) continue;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        process = event.u.CreateProcessInfo.hProcess;
        if (event.u.CreateProcessInfo.hFile != nullptr) {
          CloseHandle(event.u.CreateProcessInfo.hFile);
        }
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& exception = event.u.Exception.ExceptionRecord;
        if (exception.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (call == nullptr) {
          // The loader's breakpoint: the libraries the image binds are in.
          call = static_cast<BYTE*>(FunctionIn(process, library, function));
          if (call == nullptr) return false;
          ReadProcessMemory(process, call, original, sizeof original, nullptr);
          WriteProcessMemory(process, call, kBreakpointInstruction, sizeof original, nullptr);
          FlushInstructionCache(process, call, sizeof original);
        } else if (exception.ExceptionAddress == call) {
          at_call();
          WriteProcessMemory(process, call, original, sizeof original, nullptr);
          FlushInstructionCache(process, call, sizeof original);
          HANDLE thread =
              OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
          CONTEXT context = {};
          context.ContextFlags = CONTEXT_CONTROL;
          GetThreadContext(thread, &context);
          // Back to the call: past the int3 on x64, still at the brk on ARM64.
#if defined(_M_ARM64) || defined(__aarch64__)
          context.Pc = reinterpret_cast<DWORD64>(call);
#else
          context.Rip = reinterpret_cast<DWORD64>(call);
#endif
          SetThreadContext(thread, &context);
          CloseHandle(thread);
          ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
          DebugActiveProcessStop(event.dwProcessId);
          return true;
        }
        break;
      }
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  return false;
}

// A running copy that hangs and is killed while a later launch probes its
// window: a window that went away has not answered. The launch dispatches
// nothing and takes over with its own arguments. The order is certain: the
// launch runs under this process as its debugger and the kill lands while
// it stands at the probe's first call, the window found; the probe meets a
// window already gone, long before Windows would take the copy as hung.
void LaterLaunchTakesOverFromACopyKilledDuringTheProbe() {
  test::ScopedEnvironment hang({{L"TUNORA_STANDIN_HANG", kHangSetting}});
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  ok(first.Hang(), "the running copy did not hang");

  test::Recording recording;
  test::LaunchOptions options;
  options.creation_flags = DEBUG_ONLY_THIS_PROCESS;
  test::HostProcess later(L"after-a-killed-copy", options);
  bool turn_held = false;
  ULONGLONG kill_ms = 0;
  ok(AtFirstCallOf(L"user32.dll", "SendMessageTimeoutW",
                   [&] {
                     turn_held = test::HandOffLockHeld();
                     const ULONGLONG kill_started = GetTickCount64();
                     first.process.Terminate();
                     kill_ms = GetTickCount64() - kill_started;
                   }),
     "the later launch never probed the running copy's window");
  ok(turn_held, "the later launch probed without its turn");

  HWND window = later.WaitForWindow(kLaterLaunchTimeoutMs);
  // The launch's deadline runs while it stands at the probe: a kill that
  // takes seconds on a busy machine leaves it that much less.
  ok(window != nullptr, "the later launch did not become the running copy (the kill took %llu ms)",
     kill_ms);
  ok(StartedWith(recording, later.pid(), {"after-a-killed-copy"}),
     "the later launch's engine did not start once with its own arguments");
  ok(!HasRecorded(recording, later.pid(), "DispatchToProtocolHandler"),
     "the later launch dispatched to the killed copy's window");
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
  const DWORD exit_code = later.WaitForExit(kTimeoutMs);
  ok(exit_code == 0, "the later launch ended with %lu, not 0 (%lu: still running)", exit_code,
     STILL_ACTIVE);
}

// A launch that gave up on a dispatch to a hung copy (exit code 3) keeps its
// turn until its process ends, so that no other launch reaches the window
// in the middle of that dispatch: the turn is passed on only by the end of
// the process, which abandons the lock, never released before it.
void UnreturnedDispatchKeepsTheTurn() {
  test::ScopedEnvironment hang({{L"TUNORA_STANDIN_HANG", L"0x004a"}});
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  // Kept open so that the lock outlives the launch.
  HANDLE lock = CreateMutexW(nullptr, FALSE, test::kHandOffLockName);
  test::Recording recording;
  test::HostProcess later(L"to-a-hung-dispatch");
  ok(test::WaitUntil(
         [&] { return HasRecorded(recording, later.pid(), "DispatchToProtocolHandler"); },
         kTimeoutMs),
     "the later launch did not dispatch");
  const DWORD turn = WaitForSingleObject(lock, kLaterLaunchTimeoutMs);
  ok(turn == WAIT_ABANDONED, "the next in line got the turn with %#lx, not abandoned", turn);
  if (turn == WAIT_OBJECT_0 || turn == WAIT_ABANDONED) ReleaseMutex(lock);
  CloseHandle(lock);
  ok(later.WaitForExit(kTimeoutMs) == 3, "the later launch did not end with 3");
}

// A hand-off after the lock's holder died holding it takes its turn all the
// same and passes it on: the next waiter finds the lock free, not abandoned
// once more.
void HandOffAfterTheLocksHolderDied() {
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  // Kept open so that the lock outlives its holder.
  HANDLE lock = CreateMutexW(nullptr, FALSE, test::kHandOffLockName);
  HANDLE holder = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, test::kHandOffLockName);
        WaitForSingleObject(held, INFINITE);
        CloseHandle(held);
        return 0;  // ends owning it
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(holder, kTimeoutMs);
  CloseHandle(holder);

  const FinishedLaunch later = LaunchToTheEnd(L"after-a-dead-holder");
  ok(later.exit_code == 0, "later launch exit code %lu", later.exit_code);
  const ArgumentLists expected = {{"after-a-dead-holder"}};
  ok(first.HandedOver() == expected, "the running copy received %zu command lines",
     first.HandedOver().size());
  const DWORD next_wait = WaitForSingleObject(lock, 0);
  ok(next_wait == WAIT_OBJECT_0, "the next waiter got %#lx from the lock", next_wait);
  if (next_wait == WAIT_OBJECT_0 || next_wait == WAIT_ABANDONED) ReleaseMutex(lock);
  CloseHandle(lock);
}

// A later launch that gets its turn only once its deadline has passed (it
// stood still while the lock was let go) sends nothing and waits no more,
// not even on a copy that has just stopped answering: a probe with no time
// left must not become one without end.
void LaterLaunchGettingItsTurnAtTheDeadline() {
  // Ample for a process that has nothing left to do but end.
  constexpr DWORD kEndAfterResumeMs = 3000 + test::kSharedMachineMarginMs;
  // The launch's deadline, 10 s from a start that came before its suspension.
  constexpr ULONGLONG kPastItsDeadlineMs = 10500;
  test::ScopedEnvironment hang({{L"TUNORA_STANDIN_HANG", kHangSetting}});
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  HANDLE lock = CreateMutexW(nullptr, TRUE, test::kHandOffLockName);
  ok(lock != nullptr && GetLastError() != ERROR_ALREADY_EXISTS, "cannot hold the hand-off lock");

  test::Recording recording;
  test::HostProcess later(L"at-the-deadline");
  // Well into its wait for the turn.
  Sleep(2000);
  test::SuspendThreadsOf(later.pid(), true);
  const ULONGLONG suspended_at = GetTickCount64();
  ReleaseMutex(lock);
  CloseHandle(lock);
  test::WaitUntil([&] { return GetTickCount64() >= suspended_at + kPastItsDeadlineMs; },
                  kPastItsDeadlineMs + 1000);
  ok(first.Hang(), "the running copy did not hang");
  test::SuspendThreadsOf(later.pid(), false);
  const ULONGLONG resumed_at = GetTickCount64();

  const DWORD exit_code = later.WaitForExit(kEndAfterResumeMs);
  std::printf("exit code %lu, %llu ms after it was let run again\n", exit_code,
              GetTickCount64() - resumed_at);
  ok(exit_code == kNoHandOffExitCode, "exit code %#lx %lu ms after its deadline", exit_code,
     kEndAfterResumeMs);
  ok_sequence(std::vector<std::string>{}, test::Functions(recording.CallsOf(later.pid())),
              "calls of the later launch");
  ok(first.HandedOver().empty(), "a command line was handed over");
}

// The full paths of the modules loaded in process pid.
std::vector<std::wstring> ModulePaths(DWORD pid) {
  std::vector<std::wstring> paths;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return paths;
  HMODULE modules[512];
  DWORD needed = 0;
  if (EnumProcessModules(process, modules, sizeof modules, &needed)) {
    for (DWORD index = 0; index < needed / sizeof(HMODULE) && index < 512; ++index) {
      wchar_t path[MAX_PATH] = L"";
      GetModuleFileNameExW(process, modules[index], path, MAX_PATH);
      paths.push_back(path);
    }
  }
  CloseHandle(process);
  return paths;
}

// A library that the engine loads by name alone and that lies only in the
// launch's working directory (which a link's launcher chooses) is not
// loaded, and nothing else is loaded from there.
void LibraryPlantedInTheWorkingDirectoryIsNotLoaded() {
  const std::wstring directory = TempPath(L"tunora-working-directory");
  CreateDirectoryW(directory.c_str(), nullptr);
  const std::wstring planted = directory + L"\\tunora_planted.dll";
  ok(CopyFileW((test::ExecutableDirectory() + L"\\vclibs_plugin.dll").c_str(), planted.c_str(),
               FALSE),
     "cannot plant the library");
  test::ScopedEnvironment load({{L"TUNORA_STANDIN_LOAD_LIBRARY", L"tunora_planted.dll"}});
  test::Recording recording;
  test::LaunchOptions options;
  options.working_directory = directory;
  {
    test::HostProcess host(L"", options);
    ok(host.WaitForWindow(kTimeoutMs) != nullptr, "no window");
    const std::vector<test::Call> loads = recording.CallsOf(host.pid(), {"EngineLoadsLibrary"});
    ok(loads.size() == 1 && test::Handle(loads[0].result) == 0 &&
           loads[0]["name"] == "tunora_planted.dll",
       "the engine's load of the planted library: %zu loads, result %s", loads.size(),
       loads.empty() ? "-" : loads[0].result.c_str());
    for (const std::wstring& path : ModulePaths(host.pid())) {
      ok(_wcsnicmp(path.c_str(), directory.c_str(), directory.size()) != 0, "loaded %s",
         test::Narrow(path).c_str());
    }
  }
  DeleteFileW(planted.c_str());
  RemoveDirectoryW(directory.c_str());
}

// A launched tunora.exe that CreateMutexW refuses the mutex (another
// account's copy, or one above this launch's integrity level) opens it to
// wait on: while a titled window of the host's class is there, nothing is
// dispatched, shown or raised, and the launch takes over once the holder
// lets the mutex go, by releasing it or by ending. The holder's handle stays
// open, so the mutex stays refused to CreateMutexW: only a launch that
// waits on it takes over.
void DeniedMutexIsWaitedForNeverHandedOver() {
  constexpr DWORD kHeldMs = 1000;
  const struct {
    const char* name;
    bool releases;  // or the holding thread ends, abandoning it
  } cases[] = {
      {"released after 1 s", true},
      {"holder ends after 1 s", false},
  };
  TestWindow titled(kHostClass, kRunningTitle);
  for (const auto& test_case : cases) {
    struct Holding {
      HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE letting_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE mutex = nullptr;
      bool releases = false;
    } holding;
    holding.releases = test_case.releases;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
          auto* holding = static_cast<Holding*>(parameter);
          holding->mutex = test::CreateAnotherAccountsMutex(kMutexName);
          SetEvent(holding->created);
          Sleep(kHeldMs);
          SetEvent(holding->letting_go);
          if (holding->releases) ReleaseMutex(holding->mutex);
          return 0;
        },
        &holding, 0, nullptr);
    WaitForSingleObject(holding.created, kTimeoutMs);
    SetLastError(0xdeadbeef);
    HANDLE refused = CreateMutexW(nullptr, FALSE, kMutexName);
    const DWORD error = GetLastError();
    ok(holding.mutex != nullptr && refused == nullptr && error == ERROR_ACCESS_DENIED,
       "%s: the mutex is open to this user (error %lu)", test_case.name, error);

    test::Recording recording;
    test::HostProcess launch(L"past-a-denied-mutex");
    HWND window = launch.WaitForWindow(kLaterLaunchTimeoutMs);
    const bool let_go = WaitForSingleObject(holding.letting_go, 0) == WAIT_OBJECT_0;
    ok(window != nullptr, "%s: the launch did not take over", test_case.name);
    ok(window == nullptr || let_go, "%s: took over before the holder let go", test_case.name);
    ok(StartedWith(recording, launch.pid(), {"past-a-denied-mutex"}),
       "%s: the launch's engine did not start once with its own arguments", test_case.name);
    ok(!HasRecorded(recording, launch.pid(), "DispatchToProtocolHandler"),
       "%s: the launch dispatched", test_case.name);
    ok(!IsWindowVisible(titled.hwnd()), "%s: the titled window was shown", test_case.name);
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    ok(launch.WaitForExit(kTimeoutMs) == 0, "%s: the launch did not end with 0", test_case.name);
    WaitForSingleObject(thread, kTimeoutMs);
    CloseHandle(thread);
    CloseHandle(holding.mutex);
    CloseHandle(holding.created);
    CloseHandle(holding.letting_go);
  }
}

// A first launch whose mutex cannot be created (an event holds the name)
// goes on as a first launch: it hands over to a window of the host's class
// titled "VPN DEMO" and exits with 1, or without one opens its own window.
void LaunchWithoutItsMutex() {
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, kMutexName);
  ok(squatter != nullptr, "cannot create the event: error %lu", GetLastError());
  {
    TestWindow lookalike(kHostClass, kInitialTitle);
    const FinishedLaunch launch = LaunchToTheEnd();
    ok(launch.exit_code == 1, "with a window to hand over to: exit code %lu", launch.exit_code);
    ok_sequence((std::vector<std::string>{"DispatchToProtocolHandler"}),
                test::Functions(launch.calls), "calls of the launch");
    ok(!launch.calls.empty() &&
           test::Handle(launch.calls[0]["hwnd"]) == test::Handle(lookalike.hwnd()),
       "dispatched another window");
    // The showing is posted to this thread, which takes it while it pumps.
    ok(test::WaitUntil([&] { return IsWindowVisible(lookalike.hwnd()) != FALSE; }, kTimeoutMs),
       "the window handed over to was not shown");
  }
  {
    test::HostProcess launch;
    ok(launch.WaitForWindow(kTimeoutMs) != nullptr,
       "without a window to hand over to: no window opened");
    ok(launch.WaitForExit(0) == STILL_ACTIVE, "without a window to hand over to: the launch ended");
  }
  CloseHandle(squatter);
}

// --- What reaches the engine -------------------------------------------------

// Every argument after the program name, split by the Windows rules, reaches
// the engine as UTF-8; one that holds an unpaired surrogate becomes "". The
// application files go as relative paths, the entrypoint as "".
void ArgumentsReachTheEngine() {
  const struct {
    std::wstring command_line;  // after the program name
    std::vector<std::string> expected;
  } cases[] = {
      {L"", {}},
      {L"\"two words\" plain", {"two words", "plain"}},
      {L"h\u00e9llo \u65e5\u672c \U0001F600",
       {"h\xc3\xa9llo", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80"}},
      {std::wstring(L"x a") + wchar_t{0xD800} + L"b y", {"x", "", "y"}},
      // Backslashes are literal unless they precede a quote.
      {L"\"a\\\"b\" c\\d", {"a\"b", "c\\d"}},
      {L"\"end\\\\\" next", {"end\\", "next"}},
      {L"a\\\\\\\"b", {"a\\\"b"}},
      {L"\"\" last", {"", "last"}},
      // Arguments before a link, and a link alone, in any case.
      {L"--minimized tunora://connect?server=x", {"--minimized", "tunora://connect?server=x"}},
      {L"TUNORA://CONNECT", {"TUNORA://CONNECT"}},
  };
  for (const auto& test_case : cases) {
    const std::string line = test::Narrow(test_case.command_line);
    test::Recording recording;
    test::HostProcess host(test_case.command_line);
    std::vector<test::Call> creations;
    test::WaitUntil(
        [&] {
          creations = recording.CallsOf(host.pid(), {"FlutterDesktopEngineCreate"});
          return !creations.empty();
        },
        kTimeoutMs);
    if (!ok(creations.size() == 1, "%s: %zu engine creations", line.c_str(), creations.size())) {
      continue;
    }
    const test::Call& creation = creations[0];
    ok(creation["argc"] == std::to_string(test_case.expected.size()), "%s: argc %s", line.c_str(),
       creation["argc"].c_str());
    if (test_case.expected.empty()) {
      ok(creation["argv"] == "null", "no arguments: argv %s", creation["argv"].c_str());
    } else {
      const std::vector<std::string> argv = test::ParseList(creation["argv"]);
      ok(argv == test_case.expected, "%s: argv %s", line.c_str(), creation["argv"].c_str());
    }
    ok(creation["assets"] == "data\\flutter_assets" && creation["icu"] == "data\\icudtl.dat" &&
           creation["aot"] == "data\\app.so",
       "%s: paths %s %s %s", line.c_str(), creation["assets"].c_str(), creation["icu"].c_str(),
       creation["aot"].c_str());
    // A null entrypoint is recorded as the bare word null.
    ok(creation["entrypoint"].empty(), "%s: entrypoint %s", line.c_str(),
       creation["entrypoint"].c_str());
  }
}

// A link followed by another argument, while a copy runs with its window
// titled for hand-offs: the launch ends with 4 before it touches the mutex or
// looks for a window; it calls nothing of the engine's, and the running copy
// receives nothing.
void LinkWithFurtherArgumentsIsRefused() {
  FirstCopy first;
  if (first.window == nullptr) return;
  first.SetTitle(kRunningTitle);
  for (const wchar_t* arguments : {L"tunora://connect?server=x --inject", L"TUNORA: \"\""}) {
    const std::string line = test::Narrow(arguments);
    const FinishedLaunch later = LaunchToTheEnd(arguments);
    ok(later.exit_code == 4, "%s: exit code %lu, expected 4", line.c_str(), later.exit_code);
    ok(later.calls.empty(), "%s: the launch called %s", line.c_str(),
       later.calls.empty() ? "" : later.calls[0].function.c_str());
  }
  ok(first.HandedOver().empty(), "the running copy received %zu command lines",
     first.HandedOver().size());
  ok(first.running(), "the first copy ended");
}

// --- The end of a launch -----------------------------------------------------

// Closing the window ends the process with 0; the window's destruction
// releases the view controller, which owns the engine, and nothing after it.
// That holds when the engine reports WM_DESTROY handled too: the window's own
// teardown runs whatever the engine answers, and no mutex is left behind.
void CloseEndsTheProcessWithExitCode0() {
  const struct {
    const char* name;
    const wchar_t* handled;  // TUNORA_STANDIN_HANDLED
  } cases[] = {
      {"WM_DESTROY left to the window", L""},
      {"WM_DESTROY handled by the engine", L"0x0002=0"},
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment handled({{L"TUNORA_STANDIN_HANDLED", test_case.handled}});
    test::Recording recording;
    test::HostProcess host;
    HWND window = host.WaitForWindow(kTimeoutMs);
    if (!ok(window != nullptr, "%s: no window", test_case.name)) return;
    PostMessageW(window, WM_CLOSE, 0, 0);
    ok(host.WaitForExit(kTimeoutMs) == 0, "%s: exit code not 0", test_case.name);
    ok(!test::HostMutexExists(), "%s: the mutex outlived the process", test_case.name);

    // From the engine's offer of WM_CLOSE on; until WM_DESTROY the offers of
    // other messages (window positions, activation) do not count.
    std::vector<std::string> ending;
    bool destroying = false;
    for (const test::Call& call : recording.CallsOf(host.pid())) {
      const bool offer = call.function == kWindowProcCall;
      const std::string& message = call["message"];
      if (ending.empty()) {
        if (offer && message == "0x0010") ending.push_back("offered WM_CLOSE");
      } else if (offer && message == "0x0002") {
        ending.push_back("offered WM_DESTROY");
        destroying = true;
      } else if (!offer) {
        ending.push_back(call.function);
      } else if (destroying) {
        ending.push_back("offered " + message);
      }
    }
    ok_sequence((std::vector<std::string>{"offered WM_CLOSE", "offered WM_DESTROY",
                                          "FlutterDesktopViewControllerDestroy"}),
                ending, test_case.name);
  }
}

// The host's folder in the user's local application data folder, as the
// environment names it.
std::wstring HostDataFolder() {
  wchar_t local_app_data[MAX_PATH] = L"";
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local_app_data, MAX_PATH);
  ok(length > 0 && length < MAX_PATH, "no LOCALAPPDATA");
  return std::wstring(local_app_data) + L"\\Tunora";
}

// When the view controller cannot be made (the engine or its view fails, or
// the application files are missing) the launch writes one line to standard
// error and exits with 1; no plugin is registered and no view attached. The
// same line, with the time and the process id, is appended to the log in the
// local data folder; a full log is set aside first.
void FailedViewControllerEndsWithExitCode1() {
  const std::vector<std::string> view_failure = {
      "FlutterDesktopGetDpiForMonitor", "FlutterDesktopEngineCreate",
      "FlutterDesktopEngineGetMessenger", "FlutterDesktopViewControllerCreate"};
  const struct {
    const char* name;
    const wchar_t* failure;  // TUNORA_STANDIN_FAIL
    bool without_data;
    bool full_log;  // the log has reached its bound before the launch
    std::vector<std::string> calls;
  } cases[] = {
      {"view fails", L"view", false, false, view_failure},
      {"engine fails",
       L"engine",
       false,
       false,
       {"FlutterDesktopGetDpiForMonitor", "FlutterDesktopEngineCreate"}},
      {"no application files", L"", true, false, view_failure},
      {"view fails, full log", L"view", false, true, view_failure},
  };
  constexpr size_t kLogBound = 64 * 1024;
  const std::wstring output_path = TempPath(L"tunora-launch-output") + L".txt";
  const std::wstring log_path = HostDataFolder() + L"\\tunora.log";
  const std::wstring old_log_path = HostDataFolder() + L"\\tunora.old.log";
  const test::HostCopy copy;
  for (const auto& test_case : cases) {
    std::string full_log;
    if (test_case.full_log) {
      CreateDirectoryW(HostDataFolder().c_str(), nullptr);
      while (full_log.size() < kLogBound) full_log += "an earlier line\r\n";
      ok(WriteBytes(log_path, full_log), "%s: cannot write the log", test_case.name);
    }
    const std::string log_before = ReadBytes(log_path);

    test::ScopedEnvironment failure({{L"TUNORA_STANDIN_FAIL", test_case.failure}});
    test::LaunchOptions options;
    options.output_path = output_path;
    if (test_case.without_data) options.executable = copy.executable();
    const FinishedLaunch launch = LaunchToTheEnd(L"", options);
    ok(launch.exit_code == 1, "%s: exit code %lu", test_case.name, launch.exit_code);
    const std::string output = ReadText(output_path);
    ok(output == kCreationFailure, "%s: output %s", test_case.name,
       test::Printable(output).c_str());
    ok_sequence(test_case.calls, test::Functions(launch.calls), test_case.name);

    const std::string log = ReadBytes(log_path);
    const std::string kept = test_case.full_log ? std::string() : log_before;
    const std::string added = log.compare(0, kept.size(), kept) == 0 ? log.substr(kept.size())
                                                                     : "(the log was rewritten)";
    const std::regex entry("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " +
                           std::to_string(launch.pid) + " Failed to create view controller\\.\r\n");
    // Its end, which is where a wrong entry shows.
    const std::string shown = added.size() > 200 ? "..." + added.substr(added.size() - 200) : added;
    ok(std::regex_match(added, entry), "%s: the log gained %s", test_case.name,
       test::Printable(shown).c_str());
    if (test_case.full_log) {
      ok(ReadBytes(old_log_path) == full_log, "%s: the full log was not set aside whole",
         test_case.name);
    }
  }
  DeleteFileW(output_path.c_str());
  DeleteFileW(old_log_path.c_str());
}

// --- Crashes -----------------------------------------------------------------

constexpr wchar_t kAeDebugKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

std::optional<std::wstring> ReadStringValue(HKEY key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  value[size / sizeof(wchar_t)] = L'\0';
  return std::wstring(value);
}

void WriteStringValue(HKEY key, const wchar_t* name, const std::wstring& value) {
  const LSTATUS status =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ok(status == ERROR_SUCCESS, "cannot set AeDebug %s: error %ld", test::Narrow(name).c_str(),
     status);
}

// Makes the post-mortem debugger stand-in the debugger that Windows starts,
// without asking, for a crash that no handler took, for the life of the
// object; Wine's own (winedbg) would show a dialog.
class PostmortemDebugger {
 public:
  PostmortemDebugger() {
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAeDebugKey, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    if (!ok(status == ERROR_SUCCESS, "cannot open the AeDebug key: error %ld", status)) return;
    saved_debugger_ = ReadStringValue(key_, L"Debugger");
    saved_auto_ = ReadStringValue(key_, L"Auto");
    WriteStringValue(key_, L"Debugger",
                     L"\"" + test::ExecutableDirectory() + L"\\postmortem_debugger.exe\" \"" +
                         test::Recording::LogPath() + L"\" %ld %ld");
    WriteStringValue(key_, L"Auto", L"1");
  }
  ~PostmortemDebugger() {
    if (key_ == nullptr) return;
    Restore(L"Debugger", saved_debugger_);
    Restore(L"Auto", saved_auto_);
    RegCloseKey(key_);
  }
  PostmortemDebugger(const PostmortemDebugger&) = delete;
  PostmortemDebugger& operator=(const PostmortemDebugger&) = delete;

 private:
  void Restore(const wchar_t* name, const std::optional<std::wstring>& saved) {
    if (saved) {
      WriteStringValue(key_, name, *saved);
    } else {
      RegDeleteValueW(key_, name);
    }
  }

  HKEY key_ = nullptr;
  std::optional<std::wstring> saved_debugger_;
  std::optional<std::wstring> saved_auto_;
};

// What a minidump file tells of a crash, read from its bytes as the format
// lays them out.
struct DumpFindings {
  std::string problem;  // empty when the file is a minidump with an exception
  DWORD thread_id = 0;
  MINIDUMP_EXCEPTION exception = {};
  bool has_context = false;
  // The exception's address lies in this module (its file name); empty when
  // in none.
  std::string module;
};

template <typename T>
bool ReadAt(const std::string& bytes, ULONG64 offset, T* out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(out, bytes.data() + offset, sizeof(T));
  return true;
}

// The directory entry of a stream of the dump; null location when absent.
MINIDUMP_LOCATION_DESCRIPTOR FindStream(const std::string& bytes, const MINIDUMP_HEADER& header,
                                        ULONG32 type) {
  for (ULONG32 index = 0; index < header.NumberOfStreams; ++index) {
    MINIDUMP_DIRECTORY entry;
    if (!ReadAt(bytes, header.StreamDirectoryRva + ULONG64{index} * sizeof entry, &entry)) break;
    if (entry.StreamType == type) return entry.Location;
  }
  return MINIDUMP_LOCATION_DESCRIPTOR{0, 0};
}

// The file name of the module of the dump's module list that holds address.
std::string ModuleHolding(const std::string& bytes, const MINIDUMP_HEADER& header,
                          ULONG64 address) {
  const MINIDUMP_LOCATION_DESCRIPTOR list = FindStream(bytes, header, ModuleListStream);
  ULONG32 count = 0;
  if (list.DataSize == 0 || !ReadAt(bytes, list.Rva, &count)) return std::string();
  for (ULONG32 index = 0; index < count; ++index) {
    MINIDUMP_MODULE module;
    if (!ReadAt(bytes, list.Rva + sizeof count + ULONG64{index} * sizeof module, &module)) break;
    if (address < module.BaseOfImage || address - module.BaseOfImage >= module.SizeOfImage)
      continue;
    ULONG32 name_bytes = 0;
    if (!ReadAt(bytes, module.ModuleNameRva, &name_bytes) ||
        bytes.size() - module.ModuleNameRva - sizeof name_bytes < name_bytes) {
      return "(unreadable name)";
    }
    std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), bytes.data() + module.ModuleNameRva + sizeof name_bytes, name_bytes);
    return test::Narrow(name.substr(name.find_last_of(L'\\') + 1));
  }
  return std::string();
}

DumpFindings ReadDump(const std::wstring& path) {
  DumpFindings findings;
  const std::string bytes = ReadBytes(path);
  MINIDUMP_HEADER header;
  if (!ReadAt(bytes, 0, &header) || std::memcmp(&header.Signature, "MDMP", 4) != 0) {
    findings.problem = "no minidump signature";
    return findings;
  }
  const MINIDUMP_LOCATION_DESCRIPTOR location = FindStream(bytes, header, ExceptionStream);
  MINIDUMP_EXCEPTION_STREAM stream;
  if (location.DataSize < sizeof stream || !ReadAt(bytes, location.Rva, &stream)) {
    findings.problem = "no exception stream";
    return findings;
  }
  findings.thread_id = stream.ThreadId;
  findings.exception = stream.ExceptionRecord;
  findings.has_context =
      stream.ThreadContext.DataSize > 0 &&
      stream.ThreadContext.Rva + ULONG64{stream.ThreadContext.DataSize} <= bytes.size();
  findings.module = ModuleHolding(bytes, header, stream.ExceptionRecord.ExceptionAddress);
  return findings;
}

// The names of the files in folder that match pattern, sorted.
std::vector<std::wstring> FilesIn(const std::wstring& folder, const wchar_t* pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::vector<std::wstring>& names) {
  std::string joined;
  for (const std::wstring& name : names) joined += (joined.empty() ? "" : " ") + test::Narrow(name);
  return joined.empty() ? "none" : joined;
}

void EmptyFolder(const std::wstring& folder) {
  for (const std::wstring& name : FilesIn(folder, L"*"))
    DeleteFileW((folder + L"\\" + name).c_str());
}

// The dump of process pid in folder holds the exception of thread
// crashed_thread: the engine's write through a null pointer.
void CheckDumpOf(const std::wstring& folder, const std::string& pid,
                 const std::string& crashed_thread) {
  const std::vector<std::wstring> own =
      FilesIn(folder, (L"tunora-*-" + test::Widen(pid) + L".dmp").c_str());
  if (!ok(own.size() == 1, "dumps of the process: %s", Join(own).c_str())) return;
  ok(std::regex_match(test::Narrow(own[0]),
                      std::regex("tunora-\\d{8}T\\d{6}\\.\\d{3}Z-" + pid + "\\.dmp")),
     "dump named %s", test::Narrow(own[0]).c_str());
  const DumpFindings dump = ReadDump(folder + L"\\" + own[0]);
  if (!ok(dump.problem.empty(), "%s", dump.problem.c_str())) return;
  ok(std::to_string(dump.thread_id) == crashed_thread, "the exception of thread %lu, not %s",
     dump.thread_id, crashed_thread.c_str());
  const MINIDUMP_EXCEPTION& exception = dump.exception;
  ok(exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception.NumberParameters >= 2 &&
         exception.ExceptionInformation[0] == 1 && exception.ExceptionInformation[1] == 0,
     "exception 0x%x, %u parameters, writing %llu at 0x%llx",
     static_cast<unsigned>(exception.ExceptionCode),
     static_cast<unsigned>(exception.NumberParameters),
     static_cast<unsigned long long>(exception.ExceptionInformation[0]),
     static_cast<unsigned long long>(exception.ExceptionInformation[1]));
  ok(_stricmp(dump.module.c_str(), "flutter_windows.dll") == 0, "the fault lies in %s",
     dump.module.empty() ? "no module" : dump.module.c_str());
  ok(dump.has_context, "no context of the faulting thread");
}

// A crash on a thread of the engine's own leaves a minidump of that
// thread's exception in the local data folder's Crashes folder; the newest
// five dumps stay, older ones go, other files stay. Windows' own crash
// handling follows: the post-mortem debugger is started for the process,
// which ends with the exception's code.
void CrashLeavesADump() {
  constexpr size_t kKeptDumps = 5;
  const std::wstring folder = HostDataFolder() + L"\\Crashes";
  EmptyFolder(folder);
  CreateDirectoryW(HostDataFolder().c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  // Earlier crashes' dumps, and a file of the user's.
  std::vector<std::wstring> dumps;
  for (int day = 1; day <= 6; ++day) {
    dumps.push_back(L"tunora-2020010" + std::to_wstring(day) + L"T120000.000Z-100.dmp");
    ok(WriteBytes(folder + L"\\" + dumps.back(), "MDMP"), "cannot plant %s",
       test::Narrow(dumps.back()).c_str());
  }
  ok(WriteBytes(folder + L"\\notes.txt", "mine"), "cannot plant notes.txt");

  {
    const PostmortemDebugger debugger;
    test::ScopedEnvironment crash({{L"TUNORA_STANDIN_CRASH", L"1"}});
    test::Recording recording;
    test::HostProcess host;
    const DWORD exit_code = host.WaitForExit(kLaterLaunchTimeoutMs);
    ok(exit_code == EXCEPTION_ACCESS_VIOLATION, "exit code 0x%lx", exit_code);
    const std::string pid = std::to_string(host.pid());
    std::string crashed_thread = "(none recorded)";
    bool debugged = false;
    for (const test::Call& call : recording.Calls()) {
      if (call.pid == host.pid() && call.function == "EngineCrashes")
        crashed_thread = call["thread"];
      if (call.function == "PostmortemDebugger" && call["crashed"] == pid) debugged = true;
    }
    ok(debugged, "the crash was not left to the system's handling");
    CheckDumpOf(folder, pid, crashed_thread);
    const std::vector<std::wstring> own =
        FilesIn(folder, (L"tunora-*-" + test::Widen(pid) + L".dmp").c_str());
    dumps.insert(dumps.end(), own.begin(), own.end());
  }

  dumps.erase(dumps.begin(), dumps.end() - static_cast<long>(std::min(dumps.size(), kKeptDumps)));
  const std::vector<std::wstring> kept = FilesIn(folder, L"tunora-*.dmp");
  ok(kept == dumps, "kept %s, expected %s", Join(kept).c_str(), Join(dumps).c_str());
  ok(GetFileAttributesW((folder + L"\\notes.txt").c_str()) != INVALID_FILE_ATTRIBUTES,
     "the user's file went");
  EmptyFolder(folder);
  RemoveDirectoryW(folder.c_str());
}

// --- Messages the engine handles ---------------------------------------------

// A message that the engine reports handled is answered with the engine's
// result and skips the window's own handling: WM_CLOSE does not destroy the
// window, WM_SIZE does not resize the view.
void EngineHandledMessagesSkipTheWindowsHandling() {
  constexpr UINT kEngineMessage = 0x8123;
  test::ScopedEnvironment handled({{L"TUNORA_STANDIN_HANDLED", L"0x0010=0,0x8123=42,0x0005=0"}});
  test::Recording recording;
  test::HostProcess host;
  HWND window = host.WaitForWindow(kTimeoutMs);
  if (!ok(window != nullptr, "no window")) return;
  // Whether the engine has been offered message with wparam.
  auto offered = [&](const char* message, const char* wparam) {
    for (const test::Call& call : recording.CallsOf(host.pid(), {kWindowProcCall})) {
      if (call["message"] == message && call["wparam"] == wparam) return true;
    }
    return false;
  };

  DWORD_PTR answer = 0;
  ok(SendMessageTimeoutW(window, kEngineMessage, 0, 0, SMTO_NORMAL, kTimeoutMs, &answer) != 0 &&
         answer == 42,
     "0x8123 answered %zu", static_cast<size_t>(answer));

  // Posted messages are taken in order: once the one posted after WM_CLOSE
  // has reached the engine, WM_CLOSE has been handled.
  PostMessageW(window, WM_CLOSE, 0, 0);
  PostMessageW(window, kEngineMessage, 1, 0);
  ok(test::WaitUntil([&] { return offered("0x8123", "0x1"); }, kTimeoutMs),
     "the message posted after WM_CLOSE never arrived");
  ok(IsWindow(window), "WM_CLOSE destroyed the window though the engine handled it");
  ok(!offered("0x0002", "0x0"), "WM_DESTROY reached the engine");
  ok(host.WaitForExit(0) == STILL_ACTIVE, "the process ended");

  HWND view = GetWindow(window, GW_CHILD);
  RECT view_before, client_before;
  GetWindowRect(view, &view_before);
  GetClientRect(window, &client_before);
  const int width = client_before.right + 300;
  SetWindowPos(window, nullptr, 0, 0, width, 500,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  ok(test::WaitUntil([&] { return offered("0x0005", "0x0"); }, kTimeoutMs),
     "WM_SIZE never reached the engine");
  RECT view_after, client_after;
  GetWindowRect(view, &view_after);
  GetClientRect(window, &client_after);
  ok(client_after.right != client_before.right, "the window was not resized");
  ok(view_after.right - view_after.left == view_before.right - view_before.left &&
         view_after.bottom - view_after.top == view_before.bottom - view_before.top,
     "the view followed a WM_SIZE that the engine handled");
}

// --- The console -------------------------------------------------------------

// Whether process pid is attached to the console of this process.
bool SharesThisConsole(DWORD pid) {
  DWORD processes[64];
  const DWORD count = GetConsoleProcessList(processes, 64);
  for (DWORD index = 0; index < count && index < 64; ++index) {
    if (processes[index] == pid) return true;
  }
  return false;
}

// Whether process pid has a console; this process, which must have none,
// attaches to it for a moment to find out.
bool HasConsole(DWORD pid) {
  if (!AttachConsole(pid)) return false;
  FreeConsole();
  return true;
}

// The console a launch ends up in: the console of the process that started
// it, with or without a debugger; under a debugger with no console to attach
// to, a console of its own, to which it moves its output streams; with
// neither, none.
void ConsoleFollowsTheParentAndTheDebugger() {
  enum class Console { kParents, kOwn, kNone };
  const struct {
    const char* name;
    bool parent_console;
    bool debugger;
    Console expected;
  } cases[] = {
      {"parent console", true, false, Console::kParents},
      {"parent console, debugger", true, true, Console::kParents},
      {"no parent console, debugger", false, true, Console::kOwn},
      {"no parent console", false, false, Console::kNone},
  };
  for (const auto& test_case : cases) {
    // Wine starts a program with a console that cannot be shared; start
    // from a console of this process's own, or none.
    FreeConsole();
    if (test_case.parent_console) {
      ok(AllocConsole(), "%s: no console to start from", test_case.name);
    }

    test::Recording recording;
    test::LaunchOptions options;
    // A GUI process starts without a console on Windows; Wine would hand it
    // this process's console at the start unless told not to.
    options.creation_flags = DETACHED_PROCESS;
    if (test_case.debugger) options.creation_flags |= DEBUG_ONLY_THIS_PROCESS;
    test::HostProcess host(L"", options);
    const bool opened = test_case.debugger
                            ? DebugUntil([&] { return HasOpenedItsWindow(host.pid()); })
                            : host.WaitForWindow(kTimeoutMs) != nullptr;
    ok(opened, "%s: no window", test_case.name);
    switch (test_case.expected) {
      case Console::kParents:
        ok(SharesThisConsole(host.pid()), "%s: not attached to this console", test_case.name);
        break;
      case Console::kOwn:
        ok(HasConsole(host.pid()), "%s: no console of its own", test_case.name);
        break;
      case Console::kNone:
        ok(!HasConsole(host.pid()), "%s: has a console", test_case.name);
        break;
    }
    const size_t resyncs =
        recording.CallsOf(host.pid(), {"FlutterDesktopResyncOutputStreams"}).size();
    ok(resyncs == (test_case.expected == Console::kOwn ? 1u : 0u), "%s: %zu resyncs of the streams",
       test_case.name, resyncs);
    if (test_case.debugger) DebugActiveProcessStop(host.pid());
  }
  FreeConsole();
}

// The text of the whole screen buffer of the console this process is
// attached to.
std::wstring ConsoleText() {
  HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) return std::wstring();
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(output, &info);
  std::wstring text(static_cast<size_t>(info.dwSize.X) * static_cast<size_t>(info.dwSize.Y), L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(output, text.data(), static_cast<DWORD>(text.size()), COORD{0, 0},
                              &read);
  CloseHandle(output);
  text.resize(read);
  return text;
}

// Under a debugger with no console to attach to, standard output moves to
// the new console: the engine's line about the resync lands there, not in
// the file that standard output was given at the start. (Given no handles
// at all, Wine's C runtime cannot reopen the streams, so the launch gets a
// file.)
void DebugConsoleReceivesStandardOutput() {
  FreeConsole();
  const std::wstring output_path = TempPath(L"tunora-launch-stdout") + L".txt";
  test::Recording recording;
  test::LaunchOptions options;
  options.creation_flags = DEBUG_ONLY_THIS_PROCESS;
  options.output_path = output_path;
  {
    test::HostProcess host(L"", options);
    ok(DebugUntil([&] {
         return !recording.CallsOf(host.pid(), {"FlutterDesktopResyncOutputStreams"}).empty() &&
                HasOpenedItsWindow(host.pid());
       }),
       "the streams were never resynced");
    std::wstring console_text;
    const bool attached = AttachConsole(host.pid()) != FALSE;
    const DWORD error = GetLastError();
    if (ok(attached, "cannot attach to the launch's console: error %lu", error)) {
      console_text = ConsoleText();
      FreeConsole();
    }
    ok(console_text.find(L"flutter_windows: output streams resynced") != std::wstring::npos,
       "the resync line is not on the new console");
    DebugActiveProcessStop(host.pid());
  }
  ok(ReadText(output_path).empty(), "output still went to the file: %s",
     test::Printable(ReadText(output_path)).c_str());
  DeleteFileW(output_path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(
      argc, argv,
      {
          {"hand_off_to_titled_window", LaterLaunchHandsOverToTheTitledWindow},
          {"starting_copy", LaterLaunchWaitsForAStartingCopy},
          {"ending_copy", LaterLaunchTakesOverFromAnEndingCopy},
          {"running_copy_states", LaterLaunchesAgainstEachStateOfTheRunningCopy},
          {"nothing_to_hand_over_to", LaterLaunchWithNothingToHandOverTo},
          {"mutex_without_window", LaunchWhileTheMutexOutlivesTheWindow},
          {"closing_during_hand_off", ClosingWindowRefusesCommandLines},
          {"killed_during_probe", LaterLaunchTakesOverFromACopyKilledDuringTheProbe},
          {"dead_lock_holder", HandOffAfterTheLocksHolderDied},
          {"unreturned_dispatch_keeps_turn", UnreturnedDispatchKeepsTheTurn},
          {"turn_at_deadline", LaterLaunchGettingItsTurnAtTheDeadline},
          {"planted_library", LibraryPlantedInTheWorkingDirectoryIsNotLoaded},
          {"denied_mutex", DeniedMutexIsWaitedForNeverHandedOver},
          {"mutex_not_created", LaunchWithoutItsMutex},
          {"arguments", ArgumentsReachTheEngine},
          {"link_guard", LinkWithFurtherArgumentsIsRefused},
          {"close", CloseEndsTheProcessWithExitCode0},
          {"view_controller_failure", FailedViewControllerEndsWithExitCode1},
          {"engine_handled_messages", EngineHandledMessagesSkipTheWindowsHandling},
          {"console", ConsoleFollowsTheParentAndTheDebugger},
          {"debug_console_output", DebugConsoleReceivesStandardOutput},
          {"crash_dumps", CrashLeavesADump},
      });
}
