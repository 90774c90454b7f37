#include "win32_window.h"

#include <dwmapi.h>

#include <cwchar>

#include "flutter_windows.h"
#include "single_instance.h"
#include "window_class_registry.h"

namespace {

// Where Windows keeps the user's app colour preference; 0 means dark.
constexpr wchar_t kThemePreferenceKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemePreferenceValue[] = L"AppsUseLightTheme";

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
  const LaunchOutcome hand_off =
      ForwardToRunningInstance(title, GetTickCount64() + SingleInstance::kWindowTimeoutMs);
  if (hand_off != LaunchOutcome::kNoWindow && hand_off != LaunchOutcome::kNoTurn) return false;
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
LaunchOutcome Win32Window::ForwardToRunningInstance(const std::wstring& title, ULONGLONG deadline) {
  return SingleInstance::HandOff(title, deadline);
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
    that->withdrawn_from_hand_off_ = false;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (Win32Window* that = GetThisFromHandle(window)) {
    // Before any handler, the engine's included, sees the window close or
    // the session end: no launch may hand over to a window that is going.
    if (message == WM_DESTROY || (message == WM_ENDSESSION && wparam != FALSE)) {
      // Refusing first: once a launch can read the title as cleared, no
      // command line is taken any more.
      that->withdrawn_from_hand_off_ = true;
      SingleInstance::WithdrawFromHandOff(window);
    }
    if (message == WM_COPYDATA) return that->TakeCommandLine(window, wparam, lparam);
    return that->HandleWindowMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::TakeCommandLine(HWND window, WPARAM wparam, LPARAM lparam) {
  // A later launch reads the answer: TRUE once the application has the
  // command line, whatever it answered itself; FALSE from a closing window,
  // whose engine may be gone before it acts on it.
  if (withdrawn_from_hand_off_) return FALSE;
  HandleWindowMessage(window, WM_COPYDATA, wparam, lparam);
  return TRUE;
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
