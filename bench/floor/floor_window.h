// The floor's top-level window: what tunora.exe's window does for each
// message (offer it to the engine, reload fonts, handle destruction, size,
// activation, DPI and colour changes, default handling), written as one bare
// window procedure over globals, with no object behind it. The floor programs
// measure the host against it.
#ifndef BENCH_FLOOR_FLOOR_WINDOW_H_
#define BENCH_FLOOR_FLOOR_WINDOW_H_

#include <windows.h>

#include "flutter_windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// The class of the host's window, which a later launch looks for.
#define FLOOR_WINDOW_CLASS_NAME L"FLUTTER_RUNNER_WIN32_WINDOW"

// The engine while the window is open (null before and after), the content
// window once attached, and whether destroying the window ends the loop.
extern FlutterDesktopViewControllerRef floor_view_controller;
extern FlutterDesktopEngineRef floor_engine;
extern HWND floor_content;
extern BOOL floor_quit_on_destroy;

LRESULT CALLBACK FloorWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Gives the title bar the user's light or dark app preference.
void FloorApplyTitleBarTheme(HWND window);

// Waits for object until deadline, answering the messages sent to this
// thread meanwhile, as the host does.
DWORD FloorWaitAnsweringSentMessages(HANDLE object, ULONGLONG deadline);

// Takes the hand-off mutex, waiting as the host does (answering sent
// messages, until deadline); returns the mutex to release with
// FloorUnlockHandOff, or NULL when it could not be had in time.
HANDLE FloorLockHandOff(ULONGLONG deadline);
void FloorUnlockHandOff(HANDLE mutex);

#ifdef __cplusplus
}
#endif

#endif  // BENCH_FLOOR_FLOOR_WINDOW_H_
