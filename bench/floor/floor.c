// The floor of tunora.exe: the same system and engine calls, in the same
// order, made straight from wWinMain with no classes, no C++ runtime and no
// containers. Built with the host's toolchain, flags, resources and imports,
// it is the least a program of this design can cost on this platform; the
// benchmarks measure the host against it. Plain C on purpose.
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flutter_windows.h"
#include "floor_window.h"

// The host's icon resource.
#define APP_ICON_ID 101

__declspec(dllimport) void ConnectivityPlusWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void DynamicColorPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void FlutterTimezonePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void PermissionHandlerWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void ProtocolHandlerWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void ScreenRetrieverPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void SharePlusWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void Sqlite3FlutterLibsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void TrayManagerPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void UrlLauncherWindowsRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void VclibsPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void WindowManagerPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef);
__declspec(dllimport) void DispatchToProtocolHandler(HWND window);
void FirebaseCorePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef);

// Thread entry that makes the dispatch on a thread of its own, so that ForwardToRunningInstance
// can stop waiting at its deadline even if the call has not returned.
static DWORD WINAPI Dispatch(void* window) {
  DispatchToProtocolHandler((HWND)window);
  return 0;
}

// The comparison comes first because the unsigned difference would wrap once the deadline has
// passed: with a deadline of 10000, a clock of 9950 gives 50 and one of 10020 gives 0.
static DWORD MillisecondsUntil(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : (DWORD)(deadline - now);
}

// The host's hand-off to a running copy's window of the given title: 1 when
// handed over, 0 when there is no such window, -1 when it did not answer, the
// dispatch could not be started or the hand-off lock could not be had, -3
// when the dispatch did not return (the lock is then kept until the process
// ends).
static int ForwardToRunningInstance(const wchar_t* title, ULONGLONG deadline) {
  HANDLE lock = FloorLockHandOff(deadline);
  if (lock == NULL) return -1;
  HWND running_window = FindWindowW(FLOOR_WINDOW_CLASS_NAME, title);
  int result = 0;
  if (running_window != NULL) {
    // Repeats a harmless WM_NULL until the window's thread answers, which shows that it is
    // handling messages before anything is dispatched to it. The wait is cut into slices of at
    // most 100 ms, so a window that closes or hangs is noticed well before the deadline.
    for (;;) {
      const DWORD left = MillisecondsUntil(deadline);
      if (left == 0) {
        result = -1;
        break;
      }
      DWORD_PTR ignored;
      if (SendMessageTimeoutW(running_window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                              left < 100 ? left : 100, &ignored) != 0) {
        result = 1;
        break;
      }
      // The window closed while being asked. The result stays 0, as if none had been found, so
      // WaitForRunningCopy goes on to try for the mutex.
      if (!IsWindow(running_window)) break;
      if (IsHungAppWindow(running_window)) {
        result = -1;
        break;
      }
    }
  }
  if (result == 1) {
    HANDLE dispatch = CreateThread(NULL, 0, Dispatch, running_window, 0, NULL);
    if (dispatch == NULL) {
      result = -1;
    } else {
      // Anything but WAIT_OBJECT_0 counts as a dispatch that did not return. Closing the handle
      // does not stop the thread, which may still be running when this function returns -3.
      const BOOL returned = FloorWaitAnsweringSentMessages(dispatch, deadline) == WAIT_OBJECT_0;
      CloseHandle(dispatch);
      if (!returned) return -3;
      // The dispatch came back but its window is gone, so there is nothing to bring forward.
      // Unlike the return above, this path still releases the lock.
      if (!IsWindow(running_window)) result = -3;
    }
  }
  if (result == 1) {
    WINDOWPLACEMENT placement = {0};
    // GetWindowPlacement needs the length set beforehand. A minimized window is then restored and
    // a maximized one stays maximized, where SW_SHOWNORMAL would shrink it.
    placement.length = sizeof placement;
    GetWindowPlacement(running_window, &placement);
    int show_command = SW_SHOWNORMAL;
    if (placement.showCmd == SW_SHOWMINIMIZED) show_command = SW_RESTORE;
    if (placement.showCmd == SW_SHOWMAXIMIZED) show_command = SW_SHOWMAXIMIZED;
    // ShowWindowAsync and SWP_ASYNCWINDOWPOS post their requests to the thread that owns the
    // window, so this launch does not block if that thread becomes busy. The zero position and
    // size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
    ShowWindowAsync(running_window, show_command);
    SetWindowPos(running_window, HWND_TOP, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
    SetForegroundWindow(running_window);
  }
  FloorUnlockHandOff(lock);
  return result;
}

// Waits up to one poll, bounded by deadline, for the instance mutex; without
// a handle (refused) for the mutex's end. 1 when this launch owns it then.
static int TakeOver(HANDLE* instance_mutex, ULONGLONG deadline) {
  const DWORD left = MillisecondsUntil(deadline);
  if (left == 0) return 0;
  // One poll lasts at most 50 ms, or less near the deadline: with 20 ms left it waits 20.
  const DWORD bound = left < 50 ? left : 50;
  if (*instance_mutex == NULL) {
    Sleep(bound);
    *instance_mutex = CreateMutexW(NULL, TRUE, L"TunoraMutex");
    // Initial ownership is granted only to the caller that creates the mutex. If it exists
    // already, the handle is kept without ownership and the next call waits on it below; if
    // creation is refused, the handle stays NULL and the next call sleeps and tries again.
    return *instance_mutex != NULL && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  const DWORD wait = WaitForSingleObject(*instance_mutex, bound);
  // An abandoned mutex belonged to a thread that ended without releasing it; the wait still passes
  // ownership on, so it counts as taken.
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// The host's later launch: 0 when handed over, 2 when nothing took it, 3
// when the dispatch did not return, -1 when it took the mutex over from a
// copy that ended.
static int WaitForRunningCopy(HANDLE* instance_mutex, ULONGLONG deadline) {
  // Each pass looks for the window, then waits briefly for the mutex. Both are needed: the running
  // copy may hold the mutex before its window has this title, or may end without ever handing
  // anything over.
  for (;;) {
    const int hand_off = ForwardToRunningInstance(L"Tunora", deadline);
    if (hand_off == 1) return 0;
    if (hand_off == -3) return 3;
    if (hand_off != 0) return 2;
    if (TakeOver(instance_mutex, deadline)) return -1;
    if (MillisecondsUntil(deadline) == 0) break;
  }
  // A window titled "Tunora" of another class of another copy of this
  // program, shown.
  wchar_t own_path[MAX_PATH];
  DWORD own_length = MAX_PATH;
  if (!QueryFullProcessImageNameW(GetCurrentProcess(), 0, own_path, &own_length)) return 2;
  // Passing the last window found makes the search continue behind it, so the loop visits the
  // windows with this title one after another.
  for (HWND window = FindWindowExW(NULL, NULL, NULL, L"Tunora"); window != NULL;
       window = FindWindowExW(NULL, window, NULL, L"Tunora")) {
    wchar_t class_name[64] = L"";
    GetClassNameW(window, class_name, 64);
    if (wcscmp(class_name, FLOOR_WINDOW_CLASS_NAME) == 0) continue;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    // The limited right is enough to read the image path. A process that cannot be opened is
    // passed over and the search goes on.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == NULL) continue;
    wchar_t path[MAX_PATH];
    // The length is both input and output: the call replaces the capacity with the path's length,
    // so it is set anew for each process.
    DWORD length = MAX_PATH;
    const BOOL same = QueryFullProcessImageNameW(process, 0, path, &length) &&
                      CompareStringOrdinal(path, -1, own_path, -1, TRUE) == CSTR_EQUAL;
    CloseHandle(process);
    if (same) {
      ShowWindowAsync(window, SW_SHOWNORMAL);
      break;
    }
  }
  // Showing a window of another class does not count as a hand-off, so the result is 2 whether or
  // not one was found.
  return 2;
}

// Runs the whole program: single-instance check, window, engine, plugins, message loop. Exit
// codes: 0 after the loop or a hand-off, 1 when set-up fails or a window titled "VPN DEMO" took
// the launch or its dispatch failed to complete, 2 when no running copy took it, 3 when the
// dispatch did not return, 4 for a refused link.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, wchar_t* command_line,
                    int show_command) {
  (void)instance;
  (void)previous_instance;
  (void)command_line;
  (void)show_command;
  // Limits later library searches to the program's folder and System32, leaving out the current
  // directory and PATH. It has to precede the loads it is meant to govern.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const ULONGLONG deadline = GetTickCount64() + 10000;

  int argument_count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count);
  // The program name is not counted: three parsed arguments give 2. A failed parse gives 0, which
  // keeps the loops below from reading the NULL array.
  int utf8_argument_count = arguments != NULL && argument_count > 1 ? argument_count - 1 : 0;

  // A link followed by further arguments is refused, told from the UTF-16 text.
  for (int index = 0; index + 1 < utf8_argument_count; ++index) {
    // The loop stops short of the last argument, so a link alone or in last place passes, while
    // "tunora:x --flag" ends with 4. The prefix is compared without regard to case.
    if (_wcsnicmp(arguments[index + 1], L"tunora:", 7) == 0) return 4;
  }

  HANDLE instance_mutex = CreateMutexW(NULL, TRUE, L"TunoraMutex");
  // Read at once, before another call can replace it: CreateMutexW reports an existing mutex
  // through the last error even though it succeeds.
  const DWORD mutex_error = GetLastError();
  if (mutex_error == ERROR_ACCESS_DENIED) {
    // Never handed over to: waited for, bounded.
    instance_mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"TunoraMutex");
    // CreateMutexW asks for full access, so opening with just the rights to wait and release may
    // still work. If that is refused too, TakeOver gets NULL and polls by trying to create the
    // mutex.
    for (;;) {
      if (TakeOver(&instance_mutex, deadline)) break;
      if (MillisecondsUntil(deadline) == 0) return 2;
    }
  } else if (mutex_error == ERROR_ALREADY_EXISTS) {
    const int later_launch = WaitForRunningCopy(&instance_mutex, deadline);
    // A negative result means that this launch now owns the mutex and carries on as the first
    // copy.
    if (later_launch >= 0) return later_launch;
  }

  // The entrypoint arguments: every argument after the program name, in UTF-8.
  char** utf8_arguments =
      calloc(utf8_argument_count > 0 ? (size_t)utf8_argument_count : 1, sizeof(char*));
  for (int index = 0; index < utf8_argument_count; ++index) {
    const wchar_t* argument = arguments[index + 1];
    // The size includes the terminator, and is 0 for invalid UTF-16. "abc" gives 4: four zeroed
    // bytes are allocated, three are written and the last one ends the string. An argument that
    // cannot be converted becomes an empty string, so the others keep their positions.
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, NULL, 0, NULL, NULL);
    utf8_arguments[index] = calloc(size > 1 ? (size_t)size : 1, 1);
    if (size > 1 &&
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, (int)wcslen(argument),
                            utf8_arguments[index], size - 1, NULL, NULL) == 0) {
      utf8_arguments[index][0] = '\0';
    }
  }
  if (arguments != NULL) LocalFree(arguments);

  // Output goes to the console of the parent process if it has one. A new console is opened only
  // when attaching fails and a debugger is present.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent() && AllocConsole()) {
    FILE* reopened;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    FlutterDesktopResyncOutputStreams();
  }

  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);

  // This second search has 3 seconds of its own, apart from the 10 above. No window (0) or no
  // answer (-1) lets the start go on; a completed hand-off (1) or a failed dispatch (-3) ends it.
  const int own_title_hand_off = ForwardToRunningInstance(L"VPN DEMO", GetTickCount64() + 3000);
  if (own_title_hand_off != 0 && own_title_hand_off != -1) return 1;

  const HINSTANCE module = GetModuleHandleW(NULL);
  WNDCLASSW window_class = {0};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = FloorWindowProcedure;
  window_class.hInstance = module;
  window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(APP_ICON_ID));
  window_class.hCursor = LoadCursorW(NULL, IDC_ARROW);
  window_class.lpszClassName = FLOOR_WINDOW_CLASS_NAME;
  RegisterClassW(&window_class);

  const POINT origin = {10, 10};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
  // 96 DPI is a scale of 1. At 144 DPI the factor is 1.5, so the window opens at 15, 15 with a
  // size of 1920 by 1080, frame included; the view is therefore sized from the client area
  // instead.
  const double scale_factor = FlutterDesktopGetDpiForMonitor(monitor) / 96.0;
  HWND window = CreateWindowExW(0, FLOOR_WINDOW_CLASS_NAME, L"VPN DEMO", WS_OVERLAPPEDWINDOW,
                                (int)(10 * scale_factor), (int)(10 * scale_factor),
                                (int)(1280 * scale_factor), (int)(720 * scale_factor), NULL, NULL,
                                module, NULL);
  if (window == NULL) return 1;
  FloorApplyTitleBarTheme(window);

  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  const FlutterDesktopEngineProperties properties = {
      L"data\\flutter_assets", L"data\\icudtl.dat",
      L"data\\app.so",         "",
      utf8_argument_count,     utf8_argument_count > 0 ? (const char**)utf8_arguments : NULL};
  floor_engine = FlutterDesktopEngineCreate(&properties);
  if (floor_engine == NULL) return 1;
  FlutterDesktopEngineGetMessenger(floor_engine);
  floor_view_controller = FlutterDesktopViewControllerCreate(
      client.right - client.left, client.bottom - client.top, floor_engine);
  if (floor_view_controller == NULL) return 1;
  FlutterDesktopViewRef view = FlutterDesktopViewControllerGetView(floor_view_controller);

  // Each plugin gets a registrar under its own name. All are registered before the message loop
  // starts, so their handlers are in place when this thread begins to process messages.
  ConnectivityPlusWindowsPluginRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "ConnectivityPlusWindowsPlugin"));
  DynamicColorPluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "DynamicColorPluginCApi"));
  FirebaseCorePluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "FirebaseCorePluginCApi"));
  FlutterTimezonePluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "FlutterTimezonePluginCApi"));
  PermissionHandlerWindowsPluginRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "PermissionHandlerWindowsPlugin"));
  ProtocolHandlerWindowsPluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "ProtocolHandlerWindowsPluginCApi"));
  ScreenRetrieverPluginRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "ScreenRetrieverPlugin"));
  SharePlusWindowsPluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "SharePlusWindowsPluginCApi"));
  Sqlite3FlutterLibsPluginRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "Sqlite3FlutterLibsPlugin"));
  TrayManagerPluginRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "TrayManagerPlugin"));
  UrlLauncherWindowsRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "UrlLauncherWindows"));
  VclibsPluginCApiRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "VclibsPluginCApi"));
  WindowManagerPluginRegisterWithRegistrar(
      FlutterDesktopEngineGetPluginRegistrar(floor_engine, "WindowManagerPlugin"));

  floor_content = FlutterDesktopViewGetHWND(view);
  // Makes the engine's view a child of the top-level window. It is then fitted to a freshly read
  // client area and given the keyboard focus.
  SetParent(floor_content, window);
  GetClientRect(window, &client);
  MoveWindow(floor_content, client.left, client.top, client.right - client.left,
             client.bottom - client.top, TRUE);
  SetFocus(floor_content);
  FlutterDesktopViewControllerForceRedraw(floor_view_controller);

  floor_quit_on_destroy = TRUE;
  // With crashes and hangs excluded, what remains are restarts after an update or a reboot. NULL
  // means that no command-line arguments are passed on.
  RegisterApplicationRestart(NULL, RESTART_NO_CRASH | RESTART_NO_HANG);
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error, so the comparison with 0 ends the loop
  // in both cases.
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  // Lets a later launch that is waiting in TakeOver become the first copy without finding the
  // mutex abandoned.
  ReleaseMutex(instance_mutex);
  UnregisterClassW(FLOOR_WINDOW_CLASS_NAME, NULL);
  for (int index = 0; index < utf8_argument_count; ++index) free(utf8_arguments[index]);
  free(utf8_arguments);
  return 0;
}
