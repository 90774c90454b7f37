#include "win32_window.h"

#include <dwmapi.h>

#include <algorithm>
#include <cwchar>

#include "flutter_windows.h"
#include "window_class_registry.h"

// Exported by the protocol handler plugin: passes the launch to the running
// copy whose window it is given.
extern "C" __declspec(dllimport) void DispatchToProtocolHandler(HWND window);

namespace {

// Where Windows keeps the user's app colour preference; 0 means dark.
constexpr wchar_t kThemePreferenceKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemePreferenceValue[] = L"AppsUseLightTheme";

// Held by a launch while it hands over to a running copy's window, and by
// that window while it withdraws from hand-offs as it is destroyed: a
// hand-off that found the window finishes before the window stops answering.
constexpr wchar_t kHandOffMutexName[] = L"TunoraHandOffMutex";

// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack.
constexpr DWORD kUseImmersiveDarkModeAttribute = 20;
// The number Windows 10 before version 2004 knows the same attribute by.
constexpr DWORD kUseImmersiveDarkModeBefore2004Attribute = 19;

// The text of the WM_SETTINGCHANGE that announces the user's switch between
// light and dark app mode.
constexpr wchar_t kColourSchemeSetting[] = L"ImmersiveColorSet";

// The window objects in existence. The window class stays registered while
// there is one.
unsigned int g_live_window_count = 0;

using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);

// Lets Windows scale the title bar and frame with the DPI. Looked up at run
// time because Windows before 10 lacks the function.
void EnableNonClientDpiScalingIfAvailable(HWND window) {
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (user32 == nullptr) return;
  auto enable_non_client_dpi_scaling = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable_non_client_dpi_scaling != nullptr) enable_non_client_dpi_scaling(window);
  FreeLibrary(user32);
}

// Converts logical pixels to physical ones, truncating toward zero.
int Scale(int logical, double scale_factor) {
  return static_cast<int>(static_cast<double>(logical) * scale_factor);
}

// How long one probe of a running copy's window waits for its answer before
// the launch looks again whether Windows takes the window's thread as hung.
constexpr DWORD kProbeSliceMs = 100;

// The milliseconds left until deadline (GetTickCount64 time); 0 once it has
// passed.
DWORD MillisecondsUntil(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Waits for object until deadline, answering meanwhile the messages other
// threads send this one: the thread it waits for may be sending to one of
// its windows. Returns what WaitForSingleObject would.
DWORD WaitAnsweringSentMessages(HANDLE object, ULONGLONG deadline) {
  for (;;) {
    const DWORD left = MillisecondsUntil(deadline);
    const DWORD wait = left == 0
                           ? WaitForSingleObject(object, 0)
                           : MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
    if (wait != WAIT_OBJECT_0 + 1) return wait;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// The hand-off mutex, held for the life of the object unless it could not
// be taken by the deadline. The holder may be handing over to a window of
// the waiting thread.
class HandOffLock {
 public:
  explicit HandOffLock(ULONGLONG deadline)
      : mutex_(CreateMutexW(nullptr, FALSE, kHandOffMutexName)) {
    // Without the mutex there is nothing to wait for.
    if (mutex_ == nullptr) return;
    const DWORD wait = WaitAnsweringSentMessages(mutex_, deadline);
    // An abandoned mutex is held all the same: its holder ended mid-hand-off.
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
    timed_out_ = wait == WAIT_TIMEOUT;
  }
  ~HandOffLock() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  HandOffLock(const HandOffLock&) = delete;
  HandOffLock& operator=(const HandOffLock&) = delete;

  // Whether another holder kept the mutex past the deadline.
  bool timed_out() const { return timed_out_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
  bool timed_out_ = false;
};

// Makes a window that is being destroyed unfindable for later launches, which
// look for it by its title, once any hand-off to it has finished. A launch
// that comes after finds no window and waits for the running copy to end.
void WithdrawFromHandOff(HWND window) {
  // Withdrawn after the wait all the same: a stuck launch cannot keep the
  // window from closing.
  const HandOffLock lock(GetTickCount64() + Win32Window::kAnswerTimeoutMs);
  // Straight to the default handling: nothing else needs to see this title.
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
}

enum class Answer { kAnswered, kGone, kNotAnswering };

// Waits for the window's thread to answer a message, giving up as soon as
// Windows takes that thread as hung, and at the deadline. The dispatch and
// the calls that follow it would otherwise wait as long as the thread hangs.
Answer ProbeWindow(HWND window, ULONGLONG deadline) {
  for (;;) {
    DWORD_PTR ignored = 0;
    const DWORD slice = std::min(kProbeSliceMs, MillisecondsUntil(deadline));
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, slice, &ignored) != 0) {
      return Answer::kAnswered;
    }
    if (!IsWindow(window)) return Answer::kGone;
    if (IsHungAppWindow(window) || MillisecondsUntil(deadline) == 0) return Answer::kNotAnswering;
  }
}

// Runs the protocol handler's dispatch on a thread of its own, so that a
// running copy that stops answering in the middle of it cannot hold this
// launch past the deadline; the window may be this thread's own. True when
// the dispatch returned in time. A thread left behind ends with the process.
bool DispatchBefore(HWND window, ULONGLONG deadline) {
  HANDLE dispatch = CreateThread(
      nullptr, 0,
      [](void* target) -> DWORD {
        DispatchToProtocolHandler(static_cast<HWND>(target));
        return 0;
      },
      window, 0, nullptr);
  if (dispatch == nullptr) return false;
  const bool returned = WaitAnsweringSentMessages(dispatch, deadline) == WAIT_OBJECT_0;
  CloseHandle(dispatch);
  return returned;
}

Win32Window* GetThisFromHandle(HWND window) {
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Whether a WM_SETTINGCHANGE with this lParam announces the app-mode switch.
bool IsColourSchemeChange(LPARAM lparam) {
  const auto* setting = reinterpret_cast<const wchar_t*>(lparam);
  return setting != nullptr && wcscmp(setting, kColourSchemeSetting) == 0;
}

void FillClientArea(HWND window, HWND content) {
  RECT bounds = {};
  GetClientRect(window, &bounds);
  MoveWindow(content, bounds.left, bounds.top, bounds.right - bounds.left,
             bounds.bottom - bounds.top, TRUE);
}

}  // namespace

Win32Window::Win32Window() { ++g_live_window_count; }

Win32Window::~Win32Window() {
  --g_live_window_count;
  Dispose();
}

bool Win32Window::Open(const std::wstring& title, const WindowOrigin& origin,
                       const WindowSize& size) {
  // Another launch's hand-off in the way is no window of this title.
  const HandOff hand_off = ForwardToRunningInstance(title, GetTickCount64() + kAnswerTimeoutMs);
  if (hand_off != HandOff::kNoWindow && hand_off != HandOff::kNoTurn) return false;
  Dispose();

  const wchar_t* class_name = WindowClassRegistry::Instance()->ClassName();

  const POINT target_point = {origin.x, origin.y};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const double scale_factor = FlutterDesktopGetDpiForMonitor(monitor) / 96.0;

  HWND window = CreateWindowExW(0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW,
                                Scale(origin.x, scale_factor), Scale(origin.y, scale_factor),
                                Scale(size.width, scale_factor), Scale(size.height, scale_factor),
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;

  ApplyTitleBarTheme(window);
  return OnOpened();
}

void Win32Window::Dispose() {
  // From the destructor this reaches only the base hook, by design: the
  // subclass part is gone by then.
  OnClosing();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  if (window_handle_ != nullptr) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_live_window_count == 0) WindowClassRegistry::Instance()->Unregister();
}

// static
HandOff Win32Window::ForwardToRunningInstance(const std::wstring& title, ULONGLONG deadline) {
  const HandOffLock lock(deadline);
  if (lock.timed_out()) return HandOff::kNoTurn;

  HWND running_window = FindWindowW(kWindowClassName, title.c_str());
  if (running_window == nullptr) return HandOff::kNoWindow;

  switch (ProbeWindow(running_window, deadline)) {
    case Answer::kAnswered:
      break;
    case Answer::kGone:
      return HandOff::kNoWindow;
    case Answer::kNotAnswering:
      return HandOff::kNotAnswering;
  }
  // A window that went away meanwhile may have ended before it took the launch.
  if (!DispatchBefore(running_window, deadline) || !IsWindow(running_window)) {
    return HandOff::kDeliveryUnknown;
  }

  // A placement that cannot be read stays zero, which shows the window normally.
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(running_window, &placement);
  int show_command = SW_SHOWNORMAL;
  if (placement.showCmd == SW_SHOWMINIMIZED) show_command = SW_RESTORE;
  if (placement.showCmd == SW_SHOWMAXIMIZED) show_command = SW_SHOWMAXIMIZED;
  // Posted, not sent: the window's thread may stop answering at any time.
  ShowWindowAsync(running_window, show_command);
  SetWindowPos(running_window, HWND_TOP, 0, 0, 0, 0,
               SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
  SetForegroundWindow(running_window);
  return HandOff::kHandedOver;
}

// static
void Win32Window::ApplyTitleBarTheme(HWND window) {
  DWORD light_mode = 0;
  DWORD light_mode_size = sizeof(light_mode);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kThemePreferenceKey, kThemePreferenceValue,
                                      RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);
  if (status != ERROR_SUCCESS) return;
  const BOOL dark_mode = light_mode == 0 ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(window, kUseImmersiveDarkModeAttribute, &dark_mode,
                                   sizeof(dark_mode)))) {
    DwmSetWindowAttribute(window, kUseImmersiveDarkModeBefore2004Attribute, &dark_mode,
                          sizeof(dark_mode));
  }
}

// static
LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create_struct = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* that = static_cast<Win32Window*>(create_struct->lpCreateParams);
    // Other code in the process may create a window of the class without an
    // object; such a window is left to the system.
    if (that == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
    EnableNonClientDpiScalingIfAvailable(window);
    that->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (Win32Window* that = GetThisFromHandle(window)) {
    // Before any handler sees the destruction, the engine's included: no
    // launch may hand over to a window that is going.
    if (message == WM_DESTROY) WithdrawFromHandOff(window);
    return that->HandleWindowMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_handle_ = nullptr;
      Dispose();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;

    case WM_SIZE:
      if (content_handle_ != nullptr) FillClientArea(window, content_handle_);
      return 0;

    case WM_ACTIVATE:
      if (content_handle_ != nullptr) SetFocus(content_handle_);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_QUERYENDSESSION:
      // Nothing here is lost when the session ends: the application's state
      // is its engine's, which the end of the session lets go in order.
      return TRUE;

    case WM_ENDSESSION:
      // The session ends (sign-out, shut-down, or an installer's Restart
      // Manager closing the application): the process may be ended once this
      // returns, so the window is closed now, whatever the application does
      // on WM_CLOSE. An end that was called off changes nothing.
      if (wparam != FALSE) {
        DestroyWindow(window);
        if (on_session_end_) on_session_end_();
      }
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme(window);
      return 0;

    case WM_SETTINGCHANGE:
      // The system's own handling of the change still follows.
      if (IsColourSchemeChange(lparam)) ApplyTitleBarTheme(window);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::OnOpened() { return true; }

void Win32Window::OnClosing() {}

void Win32Window::AttachContent(HWND content) {
  content_handle_ = content;
  SetParent(content, window_handle_);
  FillClientArea(window_handle_, content);
  SetFocus(content_handle_);
}

RECT Win32Window::ClientBounds() const {
  RECT bounds = {};
  GetClientRect(window_handle_, &bounds);
  return bounds;
}
