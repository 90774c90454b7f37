// The real tunora.exe launched as its own process: what it asks of the
// engine and the plugins while it starts, where its window lands, how its
// title bar follows the colour preference, and how the running copy answers
// messages sent to its window. The engine's side comes from the stand-ins'
// recording, the window's from the system.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_registrations.h"
#include "test_support.h"

namespace {

// How long a host is watched for something that must not happen (being
// shown, say) once it has settled.
constexpr DWORD kSettleMs = 500;

constexpr char kWindowProcCall[] = "FlutterDesktopViewControllerHandleTopLevelWindowProc";
constexpr char kRedrawCall[] = "FlutterDesktopViewControllerForceRedraw";

using test::kRegistrations;
using test::Registration;

// Loads the recording dwmapi.dll from the host's folder instead of Wine's.
test::ScopedEnvironment RecordTitleBarCalls() {
  return test::ScopedEnvironment({{L"WINEDLLOVERRIDES", L"dwmapi=n"}});
}

// Sets the colour preference for one test and leaves it missing after.
class ScopedThemePreference {
 public:
  explicit ScopedThemePreference(test::ThemePreference preference) {
    test::SetThemePreference(preference);
  }
  ~ScopedThemePreference() { test::SetThemePreference(test::ThemePreference::kMissing); }
  ScopedThemePreference(const ScopedThemePreference&) = delete;
  ScopedThemePreference& operator=(const ScopedThemePreference&) = delete;
};

// The host's window once the host has finished opening it (view attached,
// first frame asked for); null, with a failure, when that does not happen.
HWND WaitUntilOpened(test::HostProcess& host, const test::Recording& recording) {
  HWND window = host.WaitForWindow();
  if (!ok(window != nullptr, "the host's window did not open")) return nullptr;
  const bool redrawn =
      test::WaitUntil([&] { return !recording.CallsOf(host.pid(), {kRedrawCall}).empty(); });
  return ok(redrawn, "the host never asked for a frame") ? window : nullptr;
}

// Sends a message to the host's window and waits, bounded, for its answer.
void SendToHost(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  ok(SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, 5000, &result) != 0,
     "message %#x to the host was not answered", message);
}

std::string HandleText(uintptr_t handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(handle));
  return text;
}

// The single call of a function among calls; a failure and an empty call
// when there is not exactly one.
test::Call OnlyCall(const std::vector<test::Call>& calls, const std::string& function) {
  const test::Call* found = nullptr;
  size_t count = 0;
  for (const test::Call& call : calls) {
    if (call.function == function && count++ == 0) found = &call;
  }
  ok(count == 1, "%s called %zu times, expected once", function.c_str(), count);
  return count == 1 ? *found : test::Call();
}

// --- Start-up -----------------------------------------------------------------

std::vector<std::string> ExpectedStartUp() {
  std::vector<std::string> calls = {
      // Win32Window::Open: the DPI of the monitor, then the title bar theme.
      "FlutterDesktopGetDpiForMonitor",
      "DwmSetWindowAttribute",
      // FlutterWindow::OnOpened: the view controller and its engine.
      "FlutterDesktopEngineCreate",
      "FlutterDesktopEngineGetMessenger",
      "FlutterDesktopViewControllerCreate",
      "FlutterDesktopViewControllerGetView",
  };
  // RegisterAllPlugins.
  for (const Registration& registration : kRegistrations) {
    calls.push_back("FlutterDesktopEngineGetPluginRegistrar");
    calls.push_back(registration.entry);
  }
  // AttachContent, then the first frame.
  calls.push_back("FlutterDesktopViewGetHWND");
  calls.push_back(kRedrawCall);
  return calls;
}

// Opening asks for the DPI, sets the title bar, creates the engine and its
// view for the client area, registers every plugin with the registrar its
// lookup returned, attaches the view and asks for a frame; the window stays
// hidden.
void StartUpCallsTheEngineAndEveryPluginInOrder() {
  ScopedThemePreference dark(test::ThemePreference::kDark);
  test::ScopedEnvironment dwmapi = RecordTitleBarCalls();
  test::Recording recording;
  test::HostProcess host;
  HWND window = WaitUntilOpened(host, recording);
  if (window == nullptr) return;
  ok(!test::WaitUntil([&] { return IsWindowVisible(window) != FALSE; }, kSettleMs),
     "the window was shown after the first frame was asked for");

  std::vector<test::Call> calls;
  for (test::Call& call : recording.CallsOf(host.pid())) {
    if (call.function != kWindowProcCall) calls.push_back(std::move(call));
  }
  if (!ok_sequence(ExpectedStartUp(), test::Functions(calls), "start-up calls")) return;

  // Each plugin entry gets the registrar its own lookup, just before it, returned.
  size_t row = 0;
  for (size_t index = 0; index + 1 < calls.size(); ++index) {
    if (calls[index].function != "FlutterDesktopEngineGetPluginRegistrar") continue;
    const test::Call& lookup = calls[index];
    const test::Call& entry = calls[index + 1];
    const Registration& expected = kRegistrations[row++];
    ok(lookup["name"] == expected.registrar_name &&
           lookup["length"] == std::to_string(expected.length),
       "lookup %zu: name %s length %s, expected %s length %zu", row,
       test::Printable(lookup["name"]).c_str(), lookup["length"].c_str(), expected.registrar_name,
       expected.length);
    ok(test::Handle(entry["registrar"]) == test::Handle(lookup.result) &&
           test::Handle(lookup.result) != 0,
       "%s got registrar %s, its lookup returned %s", expected.entry, entry["registrar"].c_str(),
       lookup.result.c_str());
  }

  // The engine, controller and view flow from the call that made them to
  // the calls that use them.
  const std::string engine = OnlyCall(calls, "FlutterDesktopEngineCreate").result;
  const std::string controller = OnlyCall(calls, "FlutterDesktopViewControllerCreate").result;
  const std::string view = OnlyCall(calls, "FlutterDesktopViewControllerGetView").result;
  const struct {
    const char* function;
    const char* argument;
    const std::string& made_by;
  } flows[] = {
      {"FlutterDesktopEngineGetMessenger", "engine", engine},
      {"FlutterDesktopViewControllerCreate", "engine", engine},
      {"FlutterDesktopViewControllerGetView", "controller", controller},
      {"FlutterDesktopViewGetHWND", "view", view},
      {kRedrawCall, "controller", controller},
  };
  for (const auto& flow : flows) {
    const std::string given = OnlyCall(calls, flow.function)[flow.argument];
    ok(test::Handle(given) == test::Handle(flow.made_by) && test::Handle(given) != 0,
       "%s: %s=%s, expected %s", flow.function, flow.argument, given.c_str(), flow.made_by.c_str());
  }

  RECT client = {};
  GetClientRect(window, &client);
  const test::Call create = OnlyCall(calls, "FlutterDesktopViewControllerCreate");
  ok(create["width"] == std::to_string(client.right - client.left) &&
         create["height"] == std::to_string(client.bottom - client.top),
     "view controller created %sx%s, the client area is %ldx%ld", create["width"].c_str(),
     create["height"].c_str(), client.right - client.left, client.bottom - client.top);

  const test::Call dark_mode = OnlyCall(calls, "DwmSetWindowAttribute");
  ok(test::Handle(dark_mode["hwnd"]) == test::Handle(window),
     "title bar set on %s, the window is %s", dark_mode["hwnd"].c_str(),
     HandleText(test::Handle(window)).c_str());

  HWND view_window =
      reinterpret_cast<HWND>(test::Handle(OnlyCall(calls, "FlutterDesktopViewGetHWND").result));
  ok(view_window != nullptr && GetAncestor(view_window, GA_PARENT) == window &&
         GetWindow(window, GW_CHILD) == view_window,
     "the view %s is not the child of the host window %s",
     HandleText(test::Handle(view_window)).c_str(), HandleText(test::Handle(window)).c_str());
}

// --- Geometry -----------------------------------------------------------------

// The window opens hidden at (10, 10) with 1280 x 720 logical pixels,
// scaled to the monitor's DPI, with the overlapped window style.
void WindowOpensScaledAndHidden() {
  const struct {
    const wchar_t* dpi;
    RECT expected;  // left, top, right, bottom
  } cases[] = {
      {L"96", {10, 10, 10 + 1280, 10 + 720}},
      {L"120", {12, 12, 12 + 1600, 12 + 900}},
      {L"144", {15, 15, 15 + 1920, 15 + 1080}},
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment dpi({{L"TUNORA_STANDIN_DPI", test_case.dpi}});
    test::HostProcess host;
    const test::WindowState state = test::ReadWindowState(host.WaitForWindow());
    if (!ok(state.exists, "dpi %s: the host's window did not open",
            test::Narrow(test_case.dpi).c_str())) {
      continue;
    }
    const RECT& got = state.window_rect;
    const RECT& want = test_case.expected;
    ok(EqualRect(&got, &want) != FALSE,
       "dpi %s: window (%ld,%ld)-(%ld,%ld), expected (%ld,%ld)-(%ld,%ld)",
       test::Narrow(test_case.dpi).c_str(), got.left, got.top, got.right, got.bottom, want.left,
       want.top, want.right, want.bottom);
    ok(!state.visible, "dpi %s: the window is visible", test::Narrow(test_case.dpi).c_str());
    // The system adds WS_CLIPSIBLINGS to every overlapped window.
    ok((state.style & ~static_cast<LONG_PTR>(WS_CLIPSIBLINGS)) == WS_OVERLAPPEDWINDOW,
       "dpi %s: style %#llx, expected %#lx", test::Narrow(test_case.dpi).c_str(),
       static_cast<unsigned long long>(state.style),
       static_cast<unsigned long>(WS_OVERLAPPEDWINDOW));
    ok(state.title == L"VPN DEMO", "dpi %s: title \"%s\"", test::Narrow(test_case.dpi).c_str(),
       test::Narrow(state.title).c_str());
  }
}

// --- Title bar theme -----------------------------------------------------------

constexpr int kNoCall = -1;

// The dark-mode attribute and its number before Windows 10 version 2004.
constexpr int kDarkModeAttribute = 20;
constexpr int kDarkModeAttributeBefore2004 = 19;

// The recorded dark-mode calls, in the recorder's words.
std::vector<std::string> DarkModeCalls(const std::vector<test::Call>& calls) {
  std::vector<std::string> described;
  for (const test::Call& call : calls) {
    described.push_back("hwnd=" + call["hwnd"] + " attribute=" + call["attribute"] +
                        " value=" + call["value"] + " size=" + call["size"]);
  }
  return described;
}

// The calls that set dark mode to value on window, one per attribute tried;
// none for kNoCall.
std::vector<std::string> ExpectedDarkModeCalls(HWND window, int value,
                                               const std::vector<int>& attributes = {
                                                   kDarkModeAttribute}) {
  std::vector<std::string> calls;
  if (value == kNoCall) return calls;
  for (const int attribute : attributes) {
    calls.push_back("hwnd=" + HandleText(test::Handle(window)) + " attribute=" +
                    std::to_string(attribute) + " value=" + std::to_string(value) + " size=4");
  }
  return calls;
}

// A message that may make the window read the colour preference again.
struct Notification {
  const char* name;
  UINT message;
  const wchar_t* text;  // lParam; null for none
  bool rereads_preference;
};

// Windows announces the app-mode switch with WM_SETTINGCHANGE
// "ImmersiveColorSet"; other setting and theme changes leave the title bar.
const Notification kNotifications[] = {
    {"WM_DWMCOLORIZATIONCOLORCHANGED", WM_DWMCOLORIZATIONCOLORCHANGED, nullptr, true},
    {"WM_SETTINGCHANGE \"ImmersiveColorSet\"", WM_SETTINGCHANGE, L"ImmersiveColorSet", true},
    {"WM_SETTINGCHANGE \"WindowsThemeElement\"", WM_SETTINGCHANGE, L"WindowsThemeElement", false},
    {"WM_SETTINGCHANGE without text", WM_SETTINGCHANGE, nullptr, false},
    {"WM_THEMECHANGED", WM_THEMECHANGED, nullptr, false},
    {"WM_SYSCOLORCHANGE", WM_SYSCOLORCHANGE, nullptr, false},
};

// Sends every notification to the host's window and compares the dark-mode
// calls each one makes with the calls that set value (kNoCall: none).
void CheckNotifications(const test::HostProcess& host, HWND window, const std::string& case_name,
                        int value, const std::vector<int>& attributes) {
  for (const Notification& notification : kNotifications) {
    test::Recording recording;
    SendToHost(window, notification.message, 0, reinterpret_cast<LPARAM>(notification.text));
    const std::string what = case_name + ": on " + notification.name;
    ok_sequence(notification.rereads_preference ? ExpectedDarkModeCalls(window, value, attributes)
                                                : std::vector<std::string>{},
                DarkModeCalls(recording.CallsOf(host.pid(), {"DwmSetWindowAttribute"})),
                what.c_str());
  }
}

// A launch with one colour preference, then a change to another: the value
// of the dark-mode calls each makes (kNoCall: none).
struct ThemeCase {
  const char* name;
  test::ThemePreference at_launch;
  int launch_value;
  test::ThemePreference changed_to;
  int changed_value;
};

// Launches the host with the case's preference and compares the dark-mode
// calls of its opening, then changes the preference and checks every
// notification; attributes are those the host tries, in order. The host
// lives on throughout.
void CheckThemeCase(const ThemeCase& test_case, const std::vector<int>& attributes) {
  ScopedThemePreference preference(test_case.at_launch);
  test::Recording recording;
  test::HostProcess host;
  HWND window = WaitUntilOpened(host, recording);
  if (window == nullptr) return;
  const std::string at_launch = std::string(test_case.name) + ": at launch";
  ok_sequence(ExpectedDarkModeCalls(window, test_case.launch_value, attributes),
              DarkModeCalls(recording.CallsOf(host.pid(), {"DwmSetWindowAttribute"})),
              at_launch.c_str());

  test::SetThemePreference(test_case.changed_to);
  CheckNotifications(host, window, test_case.name, test_case.changed_value, attributes);
  ok(IsWindow(window) && host.WaitForExit(0) == STILL_ACTIVE, "%s: the host did not live on",
     test_case.name);
}

// The title bar takes the preference when the window opens and again on
// each notification of a colour change: dark mode (1) for AppsUseLightTheme
// 0, light (0) for 1, and no call at all when the value cannot be read.
void TitleBarFollowsTheColourPreference() {
  using test::ThemePreference;
  const ThemeCase cases[] = {
      {"dark, then light", ThemePreference::kDark, 1, ThemePreference::kLight, 0},
      {"light, then dark", ThemePreference::kLight, 0, ThemePreference::kDark, 1},
      {"missing value, then dark", ThemePreference::kMissing, kNoCall, ThemePreference::kDark, 1},
      {"REG_SZ value, then light", ThemePreference::kWrongType, kNoCall, ThemePreference::kLight,
       0},
      {"key absent, then dark", ThemePreference::kKeyAbsent, kNoCall, ThemePreference::kDark, 1},
      {"dark, then missing", ThemePreference::kDark, 1, ThemePreference::kMissing, kNoCall},
  };
  test::ScopedEnvironment dwmapi = RecordTitleBarCalls();
  for (const ThemeCase& test_case : cases) CheckThemeCase(test_case, {kDarkModeAttribute});
}

// Where the system does not know attribute 20 (Windows 10 before version
// 2004) setting it fails, and the same value goes to attribute 19; where it
// knows neither (before version 1809), both are tried and the window lives on.
void TitleBarFallsBackToTheOlderAttribute() {
  using test::ThemePreference;
  const struct {
    const wchar_t* unknown_attributes;
    ThemeCase theme;
  } cases[] = {
      {L"20",
       {"20 unknown, dark, then light", ThemePreference::kDark, 1, ThemePreference::kLight, 0}},
      {L"20",
       {"20 unknown, light, then dark", ThemePreference::kLight, 0, ThemePreference::kDark, 1}},
      {L"20,19",
       {"20 and 19 unknown, dark, then light", ThemePreference::kDark, 1, ThemePreference::kLight,
        0}},
  };
  for (const auto& test_case : cases) {
    test::ScopedEnvironment dwmapi({{L"WINEDLLOVERRIDES", L"dwmapi=n"},
                                    {L"TUNORA_STANDIN_DWM_UNKNOWN", test_case.unknown_attributes}});
    CheckThemeCase(test_case.theme, {kDarkModeAttribute, kDarkModeAttributeBefore2004});
  }
}

// --- Messages to the running copy ----------------------------------------------

// WM_FONTCHANGE is offered to the engine, which leaves it unhandled, and
// then makes the engine reload the system fonts; the window lives on.
void FontChangeReloadsTheEnginesFonts() {
  test::Recording recording;
  test::HostProcess host;
  HWND window = WaitUntilOpened(host, recording);
  if (window == nullptr) return;
  const std::string engine =
      OnlyCall(recording.CallsOf(host.pid()), "FlutterDesktopEngineCreate").result;

  test::Recording after_open;
  SendToHost(window, WM_FONTCHANGE);
  std::vector<std::string> described;
  for (const test::Call& call : after_open.CallsOf(host.pid())) {
    // Other messages may reach the window meanwhile; only the font change counts.
    if (call.function == kWindowProcCall && call["message"] != "0x001d") continue;
    described.push_back(call.function == kWindowProcCall
                            ? call.function + " hwnd=" + call["hwnd"] +
                                  " message=" + call["message"]
                            : call.function + " engine=" + call["engine"]);
  }
  ok_sequence((std::vector<std::string>{std::string(kWindowProcCall) + " hwnd=" +
                                            HandleText(test::Handle(window)) + " message=0x001d",
                                        "FlutterDesktopEngineReloadSystemFonts engine=" + engine}),
              described, "calls for WM_FONTCHANGE");
  ok(IsWindow(window) && host.WaitForExit(0) == STILL_ACTIVE,
     "the host did not survive WM_FONTCHANGE");
}

// The window of the host's thread that has the keyboard focus.
HWND HostFocus(DWORD host_thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(host_thread, &info) ? info.hwndFocus : nullptr;
}

// Puts the focus of the host's thread on target (null: no window), by
// sharing its input state for the moment.
void MoveHostFocus(DWORD host_thread, HWND target) {
  AttachThreadInput(GetCurrentThreadId(), host_thread, TRUE);
  SetFocus(target);
  AttachThreadInput(GetCurrentThreadId(), host_thread, FALSE);
}

// WM_ACTIVATE gives the focus back to the view, whether it says activation
// or deactivation; the system's own handling would focus the frame itself
// or do nothing.
void ActivationFocusesTheView() {
  test::Recording recording;
  test::HostProcess host;
  HWND window = WaitUntilOpened(host, recording);
  if (window == nullptr) return;
  HWND view = GetWindow(window, GW_CHILD);
  const DWORD host_thread = GetWindowThreadProcessId(window, nullptr);
  ok(HostFocus(host_thread) == view, "the view does not have the focus after opening");

  const struct {
    const char* name;
    HWND focus_before;
    WPARAM state;
  } cases[] = {
      {"focus on the frame, WA_ACTIVE", window, WA_ACTIVE},
      {"focus on the frame, WA_INACTIVE", window, WA_INACTIVE},
      {"no focus, WA_ACTIVE", nullptr, WA_ACTIVE},
      {"no focus, WA_INACTIVE", nullptr, WA_INACTIVE},
  };
  for (const auto& test_case : cases) {
    MoveHostFocus(host_thread, test_case.focus_before);
    if (!ok(HostFocus(host_thread) == test_case.focus_before,
            "%s: could not move the focus away from the view", test_case.name)) {
      continue;
    }
    SendToHost(window, WM_ACTIVATE, test_case.state);
    const HWND focus = HostFocus(host_thread);
    ok(focus == view, "%s: focus on %s, expected the view %s", test_case.name,
       HandleText(test::Handle(focus)).c_str(), HandleText(test::Handle(view)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(argc, argv,
                        {
                            {"startup_sequence", StartUpCallsTheEngineAndEveryPluginInOrder},
                            {"geometry", WindowOpensScaledAndHidden},
                            {"title_bar_theme", TitleBarFollowsTheColourPreference},
                            {"title_bar_older_attribute", TitleBarFallsBackToTheOlderAttribute},
                            {"font_change", FontChangeReloadsTheEnginesFonts},
                            {"activation_focus", ActivationFocusesTheView},
                        });
}
