/*
 * Ties the window class's registration to a flag, so a window opened after an unregistration gets
 * the class registered afresh.
 */
#include "window_class_registry.h"

#include "resources/resource.h"
#include "win32_window.h"

// static
WindowClassRegistry* WindowClassRegistry::Instance() {
  static WindowClassRegistry* const instance = new WindowClassRegistry();
  return instance;
}

const wchar_t* WindowClassRegistry::ClassName() {
  if (!class_registered_) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    // Zeroed fields leave the class without a background brush, so default handling erases
    // nothing.
    WNDCLASSW window_class = {};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = Win32Window::WindowProcedure;
    window_class.hInstance = module;
    window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(IDI_APP_ICON));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClassName;
    RegisterClassW(&window_class);
    class_registered_ = true;
  }
  return kWindowClassName;
}

void WindowClassRegistry::Unregister() {
  // Fails while a window of the class still exists, as during WM_DESTROY; Dispose repeats it after
  // DestroyWindow.
  UnregisterClassW(kWindowClassName, nullptr);
  class_registered_ = false;
}
