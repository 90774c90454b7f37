#ifndef SHELL_WINDOW_CLASS_REGISTRY_H_
#define SHELL_WINDOW_CLASS_REGISTRY_H_

#include <windows.h>

// The name of the class of the application's top-level window. A later launch
// finds the running copy's window by it.
inline constexpr wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// Registers the window class of the application's top-level windows on first
// use and unregisters it when the last window object is gone. One per
// process, created on first use and never freed.
class WindowClassRegistry {
 public:
  ~WindowClassRegistry() = default;
  WindowClassRegistry(const WindowClassRegistry&) = delete;
  WindowClassRegistry& operator=(const WindowClassRegistry&) = delete;

  static WindowClassRegistry* Instance();

  // Registers the class unless it is registered already; returns its name.
  const wchar_t* ClassName();

  void Unregister();

 private:
  WindowClassRegistry() = default;

  // Set by the first ClassName() even if the registration failed: window
  // creation then fails instead.
  bool class_registered_ = false;
};

#endif  // SHELL_WINDOW_CLASS_REGISTRY_H_
