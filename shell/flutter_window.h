#ifndef SHELL_FLUTTER_WINDOW_H_
#define SHELL_FLUTTER_WINDOW_H_

#include <windows.h>

#include <memory>

#include "engine_project.h"
#include "flutter_view_controller.h"
#include "win32_window.h"

// The top-level window that hosts the Flutter application: once open, it runs
// the engine, registers the plugins and shows the engine's view as its
// content. It offers every message to the engine before handling it.
class FlutterWindow : public Win32Window {
 public:
  explicit FlutterWindow(const flutter::EngineProject& project);
  ~FlutterWindow() override;
  FlutterWindow(const FlutterWindow&) = delete;
  FlutterWindow& operator=(const FlutterWindow&) = delete;

 protected:
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                              LPARAM lparam) noexcept override;
  bool OnOpened() override;
  void OnClosing() override;

 private:
  // The application to run, read when the engine is started.
  flutter::EngineProject project_;
  // The engine and its view while the window is open; null before and after.
  std::unique_ptr<flutter::FlutterViewController> view_controller_;
};

#endif  // SHELL_FLUTTER_WINDOW_H_
