// The native window and the Flutter content window, driven in this process
// through real windows and messages. Hooks and messages are recorded by a
// subclass and compared with expected sequences, in the manner of Wine's
// message tests; the engine's side comes from the stand-ins' recording.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine_project.h"
#include "flutter_window.h"
#include "test_support.h"
#include "win32_window.h"

namespace {

constexpr wchar_t kClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

std::string MessageName(UINT message) {
  switch (message) {
    case WM_NCCREATE:
      return "WM_NCCREATE";
    case WM_CREATE:
      return "WM_CREATE";
    case WM_DESTROY:
      return "WM_DESTROY";
    case WM_NCDESTROY:
      return "WM_NCDESTROY";
    case WM_SIZE:
      return "WM_SIZE";
    case WM_ACTIVATE:
      return "WM_ACTIVATE";
    case WM_FONTCHANGE:
      return "WM_FONTCHANGE";
    case WM_DPICHANGED:
      return "WM_DPICHANGED";
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      return "WM_DWMCOLORIZATIONCOLORCHANGED";
  }
  char name[16];
  std::snprintf(name, sizeof name, "0x%04x", message);
  return name;
}

// A Win32Window that records its hooks and every message its handler sees,
// and can refuse to open.
class RecordingWindow : public Win32Window {
 public:
  explicit RecordingWindow(bool accept_open = true) : accept_open_(accept_open) {}

  std::vector<std::string> events;

  // The recorded events reduced to those in keep, in order.
  std::vector<std::string> EventsAmong(const std::vector<std::string>& keep) const {
    std::vector<std::string> selected;
    for (const std::string& event : events) {
      for (const std::string& wanted : keep) {
        if (event == wanted) selected.push_back(event);
      }
    }
    return selected;
  }

 protected:
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                              LPARAM lparam) noexcept override {
    events.push_back(MessageName(message));
    return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
  }
  bool OnOpened() override {
    events.push_back("OnOpened");
    return Win32Window::OnOpened() && accept_open_;
  }
  void OnClosing() override {
    events.push_back("OnClosing");
    Win32Window::OnClosing();
  }

 private:
  bool accept_open_;
};

bool ClassRegistered() {
  WNDCLASSEXW info = {};
  info.cbSize = sizeof info;
  return GetClassInfoExW(GetModuleHandleW(nullptr), kClassName, &info) != FALSE;
}

HWND FindOwnWindow(const wchar_t* title) { return FindWindowW(kClassName, title); }

// Removes a posted WM_QUIT if there is one; returns whether there was, and
// its exit code.
bool TakeQuitMessage(WPARAM* exit_code) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      *exit_code = message.wParam;
      return true;
    }
    DispatchMessageW(&message);
  }
  return false;
}

const WindowOrigin kOrigin = {10, 10};
const WindowSize kSize = {1280, 720};

// Opening runs OnClosing (disposing of nothing), creation messages from
// WM_CREATE on (never WM_NCCREATE), then OnOpened; destroying the window runs
// OnClosing, then WM_DESTROY, whose handling runs OnClosing again.
void OpenAndDisposeRunHooksAroundTheWindowMessages() {
  RecordingWindow window;
  ok(window.Open(L"hooks", kOrigin, kSize), "Open failed");
  HWND handle = FindOwnWindow(L"hooks");
  ok(handle != nullptr, "no window titled hooks");
  ok(!window.events.empty() && window.events.front() == "OnClosing",
     "opening does not start with OnClosing");
  ok(!window.events.empty() && window.events.back() == "OnOpened",
     "opening does not end with OnOpened");
  ok_sequence((std::vector<std::string>{"OnClosing", "WM_CREATE", "OnOpened"}),
              window.EventsAmong({"OnClosing", "WM_NCCREATE", "WM_CREATE", "OnOpened"}),
              "hooks and creation messages while opening");

  window.events.clear();
  window.Dispose();
  ok(!IsWindow(handle), "window still exists after Dispose");
  ok_sequence((std::vector<std::string>{"OnClosing", "WM_DESTROY", "OnClosing", "WM_NCDESTROY"}),
              window.EventsAmong({"OnClosing", "WM_DESTROY", "WM_NCDESTROY", "OnOpened"}),
              "Dispose of an open window");
  WPARAM exit_code = 0;
  ok(!TakeQuitMessage(&exit_code), "quit posted though quit-on-close was never set");
}

void OpenFailsWhenOnOpenedRefusesAndLeavesTheWindowHidden() {
  {
    RecordingWindow window(/*accept_open=*/false);
    ok(!window.Open(L"refused", kOrigin, kSize), "Open succeeded though OnOpened refused");
    HWND handle = FindOwnWindow(L"refused");
    ok(handle != nullptr && !IsWindowVisible(handle), "the refused window should stay, hidden");
  }
  ok(FindOwnWindow(L"refused") == nullptr, "destroying the object left its window behind");
}

// Destroying the window posts WM_QUIT with exit code 0 only when asked to.
void QuitOnCloseFollowsTheFlag() {
  const struct {
    bool quit_on_close;
    bool expect_quit;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& test_case : cases) {
    RecordingWindow window;
    window.Open(L"quit", kOrigin, kSize);
    window.SetQuitOnWindowClose(test_case.quit_on_close);
    DestroyWindow(FindOwnWindow(L"quit"));
    WPARAM exit_code = 99;
    const bool quit = TakeQuitMessage(&exit_code);
    ok(quit == test_case.expect_quit, "flag %d: quit posted %d", test_case.quit_on_close, quit);
    if (quit) ok(exit_code == 0, "quit exit code %zu", static_cast<size_t>(exit_code));
  }
}

// The class is registered by the first Open, stays while any window object
// exists and goes with the last one; a new object registers it again.
void WindowClassLivesWithTheWindowObjects() {
  ok(!ClassRegistered(), "class registered before any window was opened");
  auto first = std::make_unique<RecordingWindow>();
  auto second = std::make_unique<RecordingWindow>();
  ok(!ClassRegistered(), "class registered by construction alone");
  first->Open(L"first", kOrigin, kSize);
  ok(ClassRegistered(), "class not registered by Open");
  first.reset();
  ok(ClassRegistered(), "class unregistered while a window object remains");
  second.reset();
  ok(!ClassRegistered(), "class still registered after the last window object");

  RecordingWindow third;
  ok(third.Open(L"third", kOrigin, kSize), "Open after re-registration failed");
  ok(ClassRegistered(), "class not registered again");
}

// A second Open with the title of the object's own window hands over to that
// window; with another title it replaces the window, and the old window's
// destruction posts the quit message when the flag is set.
void SecondOpenHandsOffOrReplaces() {
  RecordingWindow window;
  window.Open(L"again", kOrigin, kSize);
  HWND first = FindOwnWindow(L"again");
  window.SetQuitOnWindowClose(true);

  test::Recording recording;
  ok(!window.Open(L"again", kOrigin, kSize), "Open with the same title should hand off");
  ok(IsWindow(first), "hand-off destroyed the window");
  const std::vector<test::Call> dispatches =
      recording.CallsOf(GetCurrentProcessId(), {"DispatchToProtocolHandler"});
  ok(dispatches.size() == 1 && test::Handle(dispatches[0]["hwnd"]) == test::Handle(first),
     "expected one dispatch with the window, got %zu", dispatches.size());
  ok(IsWindowVisible(first), "hand-off did not show the window");

  ok(window.Open(L"other", kOrigin, kSize), "Open with another title failed");
  ok(!IsWindow(first), "the old window survived a new Open");
  ok(FindOwnWindow(L"other") != nullptr, "no new window");
  WPARAM exit_code = 99;
  ok(TakeQuitMessage(&exit_code) && exit_code == 0, "destroying the old window posted no quit");
}

// Origin and size are logical pixels scaled by the monitor's DPI and
// truncated toward zero; the window is created hidden and overlapped.
void GeometryScalesWithTheMonitorDpi() {
  const struct {
    const wchar_t* dpi;
    WindowOrigin origin;
    RECT expected;  // left, top, right, bottom
  } cases[] = {
      {L"96", {10, 10}, {10, 10, 10 + 1280, 10 + 720}},
      {L"120", {10, 10}, {12, 12, 12 + 1600, 12 + 900}},
      {L"144", {10, 10}, {15, 15, 15 + 1920, 15 + 1080}},
      {L"120", {-10, -10}, {-12, -12, -12 + 1600, -12 + 900}},  // -12.5 truncates to -12
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment dpi({{L"TUNORA_STANDIN_DPI", test_case.dpi}});
    test::Recording recording;
    RecordingWindow window;
    ok(window.Open(L"geometry", test_case.origin, kSize), "Open failed");
    const test::WindowState state = test::ReadWindowState(FindOwnWindow(L"geometry"));
    const RECT& got = state.window_rect;
    const RECT& want = test_case.expected;
    ok(got.left == want.left && got.top == want.top && got.right == want.right &&
           got.bottom == want.bottom,
       "dpi %s origin (%d,%d): window (%ld,%ld)-(%ld,%ld), expected (%ld,%ld)-(%ld,%ld)",
       test::Narrow(test_case.dpi).c_str(), test_case.origin.x, test_case.origin.y, got.left,
       got.top, got.right, got.bottom, want.left, want.top, want.right, want.bottom);
    ok(!state.visible, "window created visible");
    // The system adds WS_CLIPSIBLINGS to every overlapped window.
    ok((state.style & ~static_cast<LONG_PTR>(WS_CLIPSIBLINGS)) == WS_OVERLAPPEDWINDOW,
       "style %#llx", static_cast<unsigned long long>(state.style));
    ok(state.extended_style == 0 || state.extended_style == WS_EX_WINDOWEDGE,
       "extended style %#llx", static_cast<unsigned long long>(state.extended_style));
    const std::vector<test::Call> dpi_queries =
        recording.CallsOf(GetCurrentProcessId(), {"FlutterDesktopGetDpiForMonitor"});
    POINT origin = {test_case.origin.x, test_case.origin.y};
    ok(dpi_queries.size() == 1 &&
           test::Handle(dpi_queries[0]["monitor"]) ==
               reinterpret_cast<uintptr_t>(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST)),
       "the DPI was not asked once for the monitor nearest the unscaled origin");
  }
}

// --- Two monitors -------------------------------------------------------------

// The session's primary monitor is at (0, 0); the second lies to its right.
// The stand-in engine gives each its own DPI.
constexpr int kPrimaryDpi = 96;
constexpr int kSecondDpi = 144;

struct Monitor {
  HMONITOR handle = nullptr;
  RECT bounds = {};
};

// The first monitor that is not the primary; none, with a failure, when the
// session has a single monitor.
Monitor SecondMonitor() {
  Monitor second;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT bounds, LPARAM data) -> BOOL {
        MONITORINFO info = {};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info) || (info.dwFlags & MONITORINFOF_PRIMARY) != 0) {
          return TRUE;
        }
        *reinterpret_cast<Monitor*>(data) = {monitor, *bounds};
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&second));
  ok(second.handle != nullptr, "the session has one monitor; these cases need a second");
  return second;
}

// TUNORA_STANDIN_DPI giving the primary monitor primary_dpi and every other
// one other_dpi, in the order the system enumerates them.
std::wstring PerMonitorDpiSetting(int primary_dpi, int other_dpi) {
  struct Builder {
    int primary_dpi;
    int other_dpi;
    std::wstring setting;
  } builder = {primary_dpi, other_dpi, L""};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        auto* building = reinterpret_cast<Builder*>(data);
        MONITORINFO info = {};
        info.cbSize = sizeof info;
        GetMonitorInfoW(monitor, &info);
        const bool primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        if (!building->setting.empty()) building->setting += L",";
        building->setting += std::to_wstring(primary ? building->primary_dpi : building->other_dpi);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&builder));
  return builder.setting;
}

// Logical pixels at dpi, truncated toward zero (all values here are positive).
LONG Physical(LONG logical, int dpi) { return logical * dpi / 96; }

// A window opened with its origin on the second monitor lands there, scaled
// by that monitor's DPI, whatever the primary's; one opened on the primary
// takes the primary's.
void WindowOnTheSecondMonitorTakesItsDpi() {
  const Monitor second = SecondMonitor();
  if (second.handle == nullptr) return;
  const WindowOrigin on_second = {second.bounds.left + 40, second.bounds.top + 100};
  const WindowOrigin on_primary = {10, 10};
  const WindowSize size = {800, 600};
  const struct {
    const char* name;
    int primary_dpi;
    int other_dpi;
    WindowOrigin origin;
    bool on_second_monitor;
    int expected_dpi;
  } cases[] = {
      {"second monitor at 144, primary at 96", 96, 144, on_second, true, 144},
      {"second monitor at 96, primary at 144", 144, 96, on_second, true, 96},
      {"primary at 120, second monitor at 144", 120, 144, on_primary, false, 120},
  };
  for (const auto& test_case : cases) {
    const std::wstring setting = PerMonitorDpiSetting(test_case.primary_dpi, test_case.other_dpi);
    test::ScopedEnvironment dpi({{L"TUNORA_STANDIN_DPI", setting}});
    test::Recording recording;
    RecordingWindow window;
    ok(window.Open(L"monitors", test_case.origin, size), "%s: Open failed", test_case.name);
    HWND handle = FindOwnWindow(L"monitors");
    const int scale_dpi = test_case.expected_dpi;
    const RECT want = {Physical(test_case.origin.x, scale_dpi),
                       Physical(test_case.origin.y, scale_dpi),
                       Physical(test_case.origin.x + size.width, scale_dpi),
                       Physical(test_case.origin.y + size.height, scale_dpi)};
    RECT got = {};
    GetWindowRect(handle, &got);
    ok(EqualRect(&got, &want) != FALSE,
       "%s: window (%ld,%ld)-(%ld,%ld), expected (%ld,%ld)-(%ld,%ld)", test_case.name, got.left,
       got.top, got.right, got.bottom, want.left, want.top, want.right, want.bottom);
    const HMONITOR expected_monitor = test_case.on_second_monitor
                                          ? second.handle
                                          : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    ok(MonitorFromWindow(handle, MONITOR_DEFAULTTONULL) == expected_monitor,
       "%s: the window is not on the expected monitor", test_case.name);
    const std::vector<test::Call> dpi_queries =
        recording.CallsOf(GetCurrentProcessId(), {"FlutterDesktopGetDpiForMonitor"});
    ok(dpi_queries.size() == 1 &&
           test::Handle(dpi_queries[0]["monitor"]) ==
               reinterpret_cast<uintptr_t>(expected_monitor) &&
           dpi_queries[0].result == std::to_string(test_case.expected_dpi),
       "%s: the DPI was not asked once, of the monitor under the origin", test_case.name);
  }
}

// Messages with no content attached: WM_SIZE and WM_ACTIVATE return 0; the
// four handled messages never reach DefWindowProcW.
void HandledMessagesReturnZeroWithoutContent() {
  RecordingWindow window;
  window.Open(L"bare", kOrigin, kSize);
  HWND handle = FindOwnWindow(L"bare");
  ok(SendMessageW(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(100, 100)) == 0, "WM_SIZE result");
  ok(SendMessageW(handle, WM_ACTIVATE, WA_ACTIVE, 0) == 0, "WM_ACTIVATE result");
  ok(SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0) == 0, "colour change result");
  RECT suggested = {40, 50, 40 + 800, 50 + 600};
  ok(SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(120, 120),
                  reinterpret_cast<LPARAM>(&suggested)) == 0,
     "WM_DPICHANGED result");
  RECT got;
  GetWindowRect(handle, &got);
  ok(EqualRect(&got, &suggested), "WM_DPICHANGED moved the window to (%ld,%ld)-(%ld,%ld)", got.left,
     got.top, got.right, got.bottom);
  // DefWindowProcW answers WM_GETTEXTLENGTH; the base handler must pass it on.
  ok(SendMessageW(handle, WM_GETTEXTLENGTH, 0, 0) == 4, "unhandled messages not passed on");
}

// A window of the class created by other code, without an object, gets the
// default handling: it is created, answers as DefWindowProcW does, carries no
// user data, and neither it nor its destruction reaches the open window's
// object.
void WindowWithoutObjectGetsDefaultHandling() {
  RecordingWindow window;
  ok(window.Open(L"owner", kOrigin, kSize), "Open failed");
  window.SetQuitOnWindowClose(true);
  window.events.clear();

  HWND stray = CreateWindowExW(0, kClassName, L"stray", WS_OVERLAPPEDWINDOW, 20, 20, 300, 200,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!ok(stray != nullptr, "a window of the class without an object was not created: error %lu",
          GetLastError())) {
    return;
  }
  ok(GetWindowLongPtrW(stray, GWLP_USERDATA) == 0, "the window without an object has user data");
  ok(SendMessageW(stray, WM_GETTEXTLENGTH, 0, 0) == 5, "WM_GETTEXTLENGTH not answered by default");
  ok(SendMessageW(stray, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0) == 0, "colour change result");
  ok(DestroyWindow(stray), "the window without an object could not be destroyed");
  ok_sequence(std::vector<std::string>{}, window.events,
              "messages of the window without an object seen by the open window's object");
  ok(IsWindow(FindOwnWindow(L"owner")), "the open window went with the other one");
  WPARAM exit_code = 0;
  ok(!TakeQuitMessage(&exit_code), "destroying the window without an object posted the quit");
}

// --- The Flutter content window ---------------------------------------------

flutter::EngineProject TestProject() {
  flutter::EngineProject project(L"data");
  project.set_dart_entrypoint_arguments({"--flag", "two words"});
  return project;
}

bool ContentFillsClientArea(HWND window) {
  HWND content = GetWindow(window, GW_CHILD);
  RECT client, child;
  GetClientRect(window, &client);
  GetWindowRect(content, &child);
  MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&child), 2);
  return content != nullptr && EqualRect(&client, &child);
}

// The engine's view becomes the child that fills the client area, and
// follows the window wherever it is put: resized on one monitor, moved to a
// monitor of another DPI and back, and through a change of the primary's
// scale, each time taking the rectangle that WM_DPICHANGED suggests. Wine
// keeps one DPI for all monitors and sends no WM_DPICHANGED, so the test
// sends what Windows sends a per-monitor aware window once the DPI under it
// has changed: the new DPI and a rectangle for it.
void ViewFollowsTheWindowAcrossSizesAndDpis() {
  const Monitor second = SecondMonitor();
  if (second.handle == nullptr) return;
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  test::ScopedEnvironment dpi(
      {{L"TUNORA_STANDIN_DPI", PerMonitorDpiSetting(kPrimaryDpi, kSecondDpi)}});
  FlutterWindow window(TestProject());
  ok(window.Open(L"hosting", kOrigin, kSize), "Open failed");
  HWND handle = FindOwnWindow(L"hosting");
  test::WindowState state = test::ReadWindowState(handle);
  ok(state.exists && !state.visible, "the window was shown, or is missing");
  ok(ContentFillsClientArea(handle), "view does not fill the client area after opening");

  const LONG x = second.bounds.left, y = second.bounds.top;
  const struct {
    const char* name;
    RECT placed;       // where SetWindowPos puts the window, at the DPI it had
    int dpi;           // the DPI under it there; WM_DPICHANGED announces a change
    RECT suggested;    // the rectangle WM_DPICHANGED suggests, when the DPI changed
    HMONITOR monitor;  // where the window ends
  } steps[] = {
      {"resized on the primary", {10, 10, 910, 510}, kPrimaryDpi, {}, primary},
      {"moved to the second monitor",
       {x + 100, y + 100, x + 1000, y + 600},
       kSecondDpi,
       {x + 100, y + 100, x + 1450, y + 850},
       second.handle},
      {"moved back to the primary",
       {100, 100, 1450, 850},
       kPrimaryDpi,
       {100, 100, 1000, 600},
       primary},
      // The suggested rectangle need not keep the window's corner.
      {"primary's scale changed", {100, 100, 1000, 600}, kSecondDpi, {30, 40, 1380, 790}, primary},
  };
  int current_dpi = kPrimaryDpi;
  for (const auto& step : steps) {
    SetWindowPos(handle, nullptr, step.placed.left, step.placed.top,
                 step.placed.right - step.placed.left, step.placed.bottom - step.placed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ok(MonitorFromWindow(handle, MONITOR_DEFAULTTONULL) == step.monitor,
       "%s: the window did not arrive on the monitor", step.name);
    RECT expected = step.placed;
    if (step.dpi != current_dpi) {
      ok(SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(step.dpi, step.dpi),
                      reinterpret_cast<LPARAM>(&step.suggested)) == 0,
         "%s: WM_DPICHANGED result", step.name);
      expected = step.suggested;
      current_dpi = step.dpi;
    }
    state = test::ReadWindowState(handle);
    const RECT& got = state.window_rect;
    ok(EqualRect(&got, &expected) != FALSE,
       "%s: window (%ld,%ld)-(%ld,%ld), expected (%ld,%ld)-(%ld,%ld)", step.name, got.left, got.top,
       got.right, got.bottom, expected.left, expected.top, expected.right, expected.bottom);
    ok(MonitorFromWindow(handle, MONITOR_DEFAULTTONULL) == step.monitor,
       "%s: the suggested rectangle took the window off the monitor", step.name);
    ok(!state.visible, "%s: the window was shown", step.name);
    ok(ContentFillsClientArea(handle), "%s: the view does not follow", step.name);
  }
}

// WM_FONTCHANGE reloads the engine's fonts only while a controller is held;
// before the controller exists only the base handling runs.
class FontProbeWindow : public FlutterWindow {
 public:
  using FlutterWindow::FlutterWindow;

 protected:
  bool OnOpened() override {
    SendMessageW(FindOwnWindow(L"fonts"), WM_FONTCHANGE, 0, 0);
    return FlutterWindow::OnOpened();
  }
};

void FontChangeReloadsFontsWhileAControllerIsHeld() {
  test::Recording recording;
  FontProbeWindow window(TestProject());
  ok(window.Open(L"fonts", kOrigin, kSize), "Open failed");
  const std::vector<std::string> watched = {"FlutterDesktopEngineCreate",
                                            "FlutterDesktopEngineReloadSystemFonts"};
  ok_sequence((std::vector<std::string>{"FlutterDesktopEngineCreate"}),
              test::Functions(recording.CallsOf(GetCurrentProcessId(), watched)),
              "WM_FONTCHANGE before the controller exists");

  test::Recording after_open;
  SendMessageW(FindOwnWindow(L"fonts"), WM_FONTCHANGE, 0, 0);
  std::vector<test::Call> calls = after_open.CallsOf(
      GetCurrentProcessId(), {"FlutterDesktopViewControllerHandleTopLevelWindowProc",
                              "FlutterDesktopEngineReloadSystemFonts"});
  ok_sequence((std::vector<std::string>{"FlutterDesktopViewControllerHandleTopLevelWindowProc",
                                        "FlutterDesktopEngineReloadSystemFonts"}),
              test::Functions(calls), "WM_FONTCHANGE with a controller held");
}

// Closing releases the controller once, however often OnClosing runs.
void ClosingReleasesTheControllerOnce() {
  test::Recording recording;
  {
    FlutterWindow window(TestProject());
    window.Open(L"closing", kOrigin, kSize);
    window.Dispose();  // OnClosing, then again from WM_DESTROY
    window.Dispose();  // and again with no window
  }
  const std::vector<test::Call> destroys =
      recording.CallsOf(GetCurrentProcessId(),
                        {"FlutterDesktopViewControllerDestroy", "FlutterDesktopEngineDestroy"});
  ok_sequence((std::vector<std::string>{"FlutterDesktopViewControllerDestroy"}),
              test::Functions(destroys), "controller teardown");
}

// A controller without a view: Open fails, no plugin is registered and no
// content attached; destroying the object releases the controller and then
// the window.
void ViewControllerFailureLeavesNoContent() {
  test::ScopedEnvironment failing({{L"TUNORA_STANDIN_FAIL", L"view"}});
  test::Recording recording;
  {
    FlutterWindow window(TestProject());
    ok(!window.Open(L"failing", kOrigin, kSize), "Open succeeded without a view");
    HWND handle = FindOwnWindow(L"failing");
    ok(handle != nullptr && GetWindow(handle, GW_CHILD) == nullptr, "content attached");
    ok(handle != nullptr && !IsWindowVisible(handle), "window shown");
  }
  ok(FindOwnWindow(L"failing") == nullptr, "window left behind");
  std::vector<std::string> functions = test::Functions(recording.CallsOf(GetCurrentProcessId()));
  for (const std::string& function : functions) {
    ok(function.find("RegisterWithRegistrar") == std::string::npos &&
           function != "FlutterDesktopEngineGetPluginRegistrar" &&
           function != "FlutterDesktopViewGetHWND",
       "%s called without a view", function.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(
      argc, argv,
      {
          // Runs first: it needs a process in which no window was opened yet.
          {"window_class_lifecycle", WindowClassLivesWithTheWindowObjects},
          {"open_and_dispose_hooks", OpenAndDisposeRunHooksAroundTheWindowMessages},
          {"refused_open", OpenFailsWhenOnOpenedRefusesAndLeavesTheWindowHidden},
          {"quit_on_close", QuitOnCloseFollowsTheFlag},
          {"second_open", SecondOpenHandsOffOrReplaces},
          {"geometry", GeometryScalesWithTheMonitorDpi},
          {"second_monitor", WindowOnTheSecondMonitorTakesItsDpi},
          {"handled_messages_without_content", HandledMessagesReturnZeroWithoutContent},
          {"window_without_object", WindowWithoutObjectGetsDefaultHandling},
          {"view_follows_the_window", ViewFollowsTheWindowAcrossSizesAndDpis},
          {"font_change", FontChangeReloadsFontsWhileAControllerIsHeld},
          {"closing_releases_controller_once", ClosingReleasesTheControllerOnce},
          {"view_controller_failure", ViewControllerFailureLeavesNoContent},
      });
}
