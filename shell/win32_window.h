#ifndef SHELL_WIN32_WINDOW_H_
#define SHELL_WIN32_WINDOW_H_

#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "single_instance.h"

// A place on the screen in logical pixels (96 per inch).
struct WindowOrigin {
  int x;
  int y;
};

// A window size in logical pixels (96 per inch).
struct WindowSize {
  int width;
  int height;
};

// A convenience class that encapsulates the details of creating and
// destroying a DPI-aware top-level window that hosts one child window as its
// content. Subclasses extend the virtual hooks, always calling the base.
class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden, at origin with size, both scaled to the DPI
  // of the monitor nearest to origin. Returns false without creating anything
  // when a running copy's window with this title is there (whether or not it
  // answered), and false when the window or its content could not be set up.
  bool Open(const std::wstring& title, const WindowOrigin& origin, const WindowSize& size);

  // Runs OnClosing, destroys the window if there is one, and unregisters the
  // window class once no window object is left.
  void Dispose();

  // Makes the destruction of the window end the thread's message loop.
  void SetQuitOnWindowClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }

  // Runs once the window is gone because the user's session ends, or because
  // an installer closes the application the way Restart Manager does. The
  // process may be ended as soon as the window has answered, so what must not
  // wait for the end of the message loop is released here.
  void SetOnSessionEnd(std::function<void()> on_session_end) {
    on_session_end_ = std::move(on_session_end);
  }

  // Hands over to the window of a running copy of the application, found by
  // the window class and title (see SingleInstance::HandOff); nothing here
  // waits past deadline (GetTickCount64 time).
  static LaunchOutcome ForwardToRunningInstance(const std::wstring& title, ULONGLONG deadline);

  // Sets the title bar's dark mode from the user's app colour preference
  // (under its older attribute number where the current one is unknown); a
  // preference that cannot be read leaves the title bar as it is.
  static void ApplyTitleBarTheme(HWND window);

  // The window procedure of the class: finds the object through the window's
  // user data and passes every message from WM_NCCREATE on to it, after
  // withdrawing the window from hand-offs when it closes or the session
  // ends. A window created without an object gets the default handling.
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept;

 protected:
  // Handles a message of the window; the default handles destruction, size,
  // activation, DPI and colour changes, agrees to the end of the session and
  // closes the window when it ends, re-reads the colour preference on the
  // app-mode switch and passes the rest to DefWindowProcW.
  virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;

  // Runs once the window exists; returning false makes Open fail.
  virtual bool OnOpened();

  // Runs before the window is destroyed, possibly twice for one destruction,
  // so it must be harmless to repeat.
  virtual void OnClosing();

  // Makes content, not owned by this object, the child that fills the client
  // area and holds the keyboard focus.
  void AttachContent(HWND content);

  RECT ClientBounds() const;

 private:
  // Passes a command line sent to the window (WM_COPYDATA) to its handler,
  // unless the window has withdrawn from hand-offs; answers whether it did.
  LRESULT TakeCommandLine(HWND window, WPARAM wparam, LPARAM lparam);

  // Whether the destruction of the window posts the quit message.
  bool quit_on_close_ = false;
  // Run after the window has been destroyed for the end of the session.
  std::function<void()> on_session_end_;
  // The top-level window, recorded by the window procedure on WM_NCCREATE
  // and cleared when the window is destroyed.
  HWND window_handle_ = nullptr;
  // The child that fills the client area; owned by whoever attached it.
  HWND content_handle_ = nullptr;
  // Set once the window is closing: from then on it takes no command line
  // from a later launch.
  bool withdrawn_from_hand_off_ = false;
};

#endif  // SHELL_WIN32_WINDOW_H_
