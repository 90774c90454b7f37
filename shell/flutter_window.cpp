#include "flutter_window.h"

#include "plugin_registrant.h"

FlutterWindow::FlutterWindow(const flutter::EngineProject& project) : project_(project) {}

FlutterWindow::~FlutterWindow() = default;

bool FlutterWindow::OnOpened() {
  if (!Win32Window::OnOpened()) return false;

  // The view fills the client area, which is smaller than the outer size.
  const RECT bounds = ClientBounds();
  view_controller_ = std::make_unique<flutter::FlutterViewController>(
      bounds.right - bounds.left, bounds.bottom - bounds.top, project_);
  if (view_controller_->engine() == nullptr || view_controller_->view() == nullptr) return false;

  RegisterAllPlugins(view_controller_->engine());
  AttachContent(view_controller_->view()->GetNativeWindow());
  view_controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnClosing() {
  // The field is cleared before the controller goes, so a message sent while
  // the engine shuts down finds no controller.
  view_controller_ = nullptr;
  Win32Window::OnClosing();
}

LRESULT FlutterWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) noexcept {
  if (view_controller_ != nullptr) {
    std::optional<LRESULT> result =
        view_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
    // The window's own teardown runs whatever the engine answers to
    // WM_DESTROY and to the end of the session: it releases the engine and
    // ends the message loop.
    if (result && message != WM_DESTROY && message != WM_ENDSESSION) return *result;
    if (message == WM_FONTCHANGE && view_controller_->engine() != nullptr) {
      view_controller_->engine()->ReloadSystemFonts();
    }
  }
  return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}
