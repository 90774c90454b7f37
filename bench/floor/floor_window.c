/*
 * Runs one top-level window around a Flutter view, with the controller, engine and content window
 * held in globals. While a controller is set, messages other than WM_NCCREATE are offered to the
 * engine first; what it leaves goes to the switch and then to default handling. Destruction
 * changes the title under a named mutex before the controller goes, and the wait for that mutex
 * keeps answering sent messages, so that a thread sending one here is not stuck meanwhile.
 */
#include "floor_window.h"

#include <dwmapi.h>

FlutterDesktopViewControllerRef floor_view_controller = NULL;
FlutterDesktopEngineRef floor_engine = NULL;
HWND floor_content = NULL;
BOOL floor_quit_on_destroy = FALSE;

typedef BOOL(WINAPI* EnableNonClientDpiScalingFunction)(HWND);

void FloorApplyTitleBarTheme(HWND window) {
  DWORD light_mode;
  DWORD light_mode_size = sizeof light_mode;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, NULL, &light_mode,
                   &light_mode_size) != ERROR_SUCCESS) {
    return;
  }
  // The value 0 selects dark and any other light; when it cannot be read, the return above leaves
  // the title bar as it was.
  const BOOL dark_mode = light_mode == 0;
  // DWMWA_USE_IMMERSIVE_DARK_MODE.
  DwmSetWindowAttribute(window, 20, &dark_mode, sizeof dark_mode);
}

DWORD FloorWaitAnsweringSentMessages(HANDLE object, ULONGLONG deadline) {
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    // With a deadline of 5000 at tick 4200 this waits up to 800 ms. From 5000 on it only polls,
    // which also keeps the unsigned subtraction from wrapping.
    const DWORD wait =
        now >= deadline
            ? WaitForSingleObject(object, 0)
            : MsgWaitForMultipleObjects(1, &object, FALSE, (DWORD)(deadline - now), QS_SENDMESSAGE);
    if (wait != WAIT_OBJECT_0 + 1) return wait;
    MSG message;
    // The peek itself delivers the pending sent messages; posted ones stay queued for the message
    // loop.
    PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

HANDLE FloorLockHandOff(ULONGLONG deadline) {
  HANDLE mutex = CreateMutexW(NULL, FALSE, L"TunoraHandOffMutex");
  if (mutex == NULL) return NULL;
  const DWORD wait = FloorWaitAnsweringSentMessages(mutex, deadline);
  // Abandoned means the last owner ended without releasing the mutex; this thread owns it now all
  // the same.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0) return mutex;
  CloseHandle(mutex);
  return NULL;
}

void FloorUnlockHandOff(HANDLE mutex) {
  if (mutex == NULL) return;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

static void FillClientArea(HWND window) {
  RECT bounds = {0, 0, 0, 0};
  GetClientRect(window, &bounds);
  MoveWindow(floor_content, bounds.left, bounds.top, bounds.right - bounds.left,
             bounds.bottom - bounds.top, TRUE);
}

LRESULT CALLBACK FloorWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (user32 != NULL) {
      EnableNonClientDpiScalingFunction enable_non_client_dpi_scaling =
          (EnableNonClientDpiScalingFunction)(void*)GetProcAddress(user32,
                                                                   "EnableNonClientDpiScaling");
      if (enable_non_client_dpi_scaling != NULL) enable_non_client_dpi_scaling(window);
      FreeLibrary(user32);
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  if (message == WM_DESTROY) {
    HANDLE hand_off = FloorLockHandOff(GetTickCount64() + 3000);
    // Done even when the mutex could not be had within 3 seconds.
    DefWindowProcW(window, WM_SETTEXT, 0, (LPARAM)L"");
    FloorUnlockHandOff(hand_off);
  }

  if (floor_view_controller != NULL) {
    LRESULT result;
    // WM_DESTROY goes on to the switch even if the engine handled it, since the controller is
    // destroyed there.
    if (FlutterDesktopViewControllerHandleTopLevelWindowProc(floor_view_controller, window, message,
                                                             wparam, lparam, &result) &&
        message != WM_DESTROY) {
      return result;
    }
    if (message == WM_FONTCHANGE) FlutterDesktopEngineReloadSystemFonts(floor_engine);
  }

  switch (message) {
    case WM_DESTROY: {
      if (floor_view_controller != NULL) {
        FlutterDesktopViewControllerRef view_controller = floor_view_controller;
        // Cleared before the destruction, so that messages arriving during it are not offered to a
        // controller being torn down.
        floor_view_controller = NULL;
        FlutterDesktopViewControllerDestroy(view_controller);
      }
      if (floor_quit_on_destroy) PostQuitMessage(0);
      return 0;
    }

    case WM_SIZE:
      if (floor_content != NULL) FillClientArea(window);
      return 0;

    case WM_ACTIVATE:
      if (floor_content != NULL) SetFocus(floor_content);
      return 0;

    case WM_DPICHANGED: {
      const RECT* suggested = (const RECT*)lparam;
      SetWindowPos(window, NULL, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      FloorApplyTitleBarTheme(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
