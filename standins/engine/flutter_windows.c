// A stand-in for the Flutter engine library. It keeps what the host hands it,
// checks the application files the way the engine does, shows a plain view
// window that the host can embed, and records every call it receives.
//
// Settings, read from the environment:
//   TUNORA_STANDIN_FAIL=engine  FlutterDesktopEngineCreate fails.
//   TUNORA_STANDIN_FAIL=view    FlutterDesktopViewControllerCreate fails.
//   TUNORA_STANDIN_HANDLED      "message=result,..." (numbers in C notation):
//                               top-level window messages the engine handles,
//                               and what it answers to them.
//   TUNORA_STANDIN_DPI          "dpi,..." (decimal): the DPI of each monitor
//                               in EnumDisplayMonitors order, the last one
//                               also for every monitor after it ("120": all
//                               monitors report 120).
//   TUNORA_STANDIN_REPORT_START=1
//                               FlutterDesktopEngineCreate first records
//                               "FlutterDesktopEngineStart elapsed_us=<n>":
//                               the microseconds since the process was
//                               created, for start-up benchmarks.
//   TUNORA_STANDIN_SHOW_WINDOW=1
//                               once the first frame is out, the application
//                               does what the real one does through its
//                               window-manager plugin: titles the top-level
//                               window "Tunora" and shows it.
//   TUNORA_STANDIN_SHOW_DELAY_MS
//                               with TUNORA_STANDIN_SHOW_WINDOW=1: how long
//                               after the first frame the application titles
//                               and shows the window (decimal; 0 at once).
//   TUNORA_STANDIN_SHUTDOWN_MS  how long FlutterDesktopViewControllerDestroy
//                               takes to shut the engine down (decimal).
//   TUNORA_STANDIN_HANG         a top-level window message (C notation) on
//                               which the application stops the UI thread
//                               for good, as a hung application does.
//   TUNORA_STANDIN_BUSY_MS      how long the application works on a handed-over
//                               command line before it answers (decimal).
//   TUNORA_STANDIN_BUSY_ANSWERS_SENT=1
//                               with TUNORA_STANDIN_BUSY_MS or
//                               TUNORA_STANDIN_SHUTDOWN_MS: meanwhile the UI
//                               thread answers messages sent to it, as it does
//                               in a modal loop or a cross-apartment call.
//   TUNORA_STANDIN_LOAD_LIBRARY FlutterDesktopEngineCreate loads the library
//                               of this name by name alone, as the engine
//                               loads optional libraries, records
//                               "EngineLoadsLibrary" with the result, and
//                               frees it.
//   TUNORA_STANDIN_HELPER_TITLE the application keeps a hidden top-level
//                               helper window of its own with this title while
//                               its view exists, as tray and window plugins do.
//   TUNORA_STANDIN_CRASH=1      at the first frame
//                               (FlutterDesktopViewControllerForceRedraw) a
//                               thread of the engine's own, as its raster
//                               thread, writes through a null pointer, after
//                               recording "EngineCrashes thread=<id>".
//   TUNORA_STANDIN_CLOSE_AFTER_FIRST_FRAME=1
//                               FlutterDesktopViewControllerForceRedraw posts
//                               WM_CLOSE to the view's top-level window, so a
//                               launch ends on its own once it has asked for
//                               its first frame.
//
// Each top-level window message offered to the engine is recorded with the
// window's title as it stands when the engine is offered it.
//
// A WM_COPYDATA that reaches the engine through the top-level window is a
// later launch's command line, sent by the protocol handler plugin: the
// engine records it as "ApplicationReceivedCommandLine" and handles it.
#include "flutter_windows.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "recorder.h"

#define POINTER(p) ((unsigned long long)(uintptr_t)(p))

struct FlutterDesktopMessenger {
  FlutterDesktopEngineRef engine;
};

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngineRef engine;
  char* name;
  struct FlutterDesktopPluginRegistrar* next;
};

struct FlutterDesktopEngine {
  wchar_t* assets_path;
  wchar_t* icu_data_path;
  wchar_t* aot_library_path;
  char* dart_entrypoint;
  int32_t argc;
  char** argv;
  struct FlutterDesktopMessenger messenger;
  struct FlutterDesktopPluginRegistrar* registrars;
};

struct FlutterDesktopView {
  HWND hwnd;
  FlutterDesktopViewControllerRef controller;
};

struct FlutterDesktopViewController {
  FlutterDesktopEngineRef engine;
  struct FlutterDesktopView view;
  wchar_t* caption;
  HWND helper_window;
};

static const wchar_t kViewClassName[] = L"FlutterStandInView";
static const wchar_t kHelperClassName[] = L"FlutterStandInHelper";
// Asks the view to show its top-level window, on behalf of the application.
#define kShowTopLevelWindowMessage (WM_APP + 1)
// The same after TUNORA_STANDIN_SHOW_DELAY_MS.
#define kShowTopLevelWindowTimer 1

// ---------------------------------------------------------------------------
// Helpers

// Reads an environment variable through the process environment (not the C
// runtime's copy, which does not see later changes). Returns a malloc'ed
// string or NULL when unset.
static char* ReadSetting(const char* name) {
  DWORD size = GetEnvironmentVariableA(name, NULL, 0);
  if (size == 0) return NULL;
  char* value = (char*)malloc(size);
  if (value == NULL) return NULL;
  DWORD length = GetEnvironmentVariableA(name, value, size);
  if (length == 0 || length >= size) {
    free(value);
    return NULL;
  }
  return value;
}

static bool SettingEquals(const char* name, const char* expected) {
  char* value = ReadSetting(name);
  bool equal = value != NULL && strcmp(value, expected) == 0;
  free(value);
  return equal;
}

// A setting's number, in C notation; fallback when unset or not a number.
static unsigned long ReadNumberSetting(const char* name, unsigned long fallback) {
  char* value = ReadSetting(name);
  if (value == NULL) return fallback;
  char* end;
  unsigned long number = strtoul(value, &end, 0);
  if (end == value || *end != '\0') number = fallback;
  free(value);
  return number;
}

// Quoting buffers are sized for the worst case of the recorder's escaping.
static char* Quote(const char* text) {
  size_t capacity = (text ? strlen(text) : 0) * 4 + 8;
  char* out = (char*)malloc(capacity);
  if (out == NULL) abort();
  return RecorderQuote(text, out, capacity);
}

static char* QuoteWide(const wchar_t* text) {
  size_t utf8_length = 0;
  if (text != NULL) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    utf8_length = size > 0 ? (size_t)size : 0;
  }
  size_t capacity = utf8_length * 4 + 8;
  char* out = (char*)malloc(capacity);
  if (out == NULL) abort();
  return RecorderQuoteWide(text, out, capacity);
}

static char* CopyString(const char* text) {
  if (text == NULL) return NULL;
  size_t size = strlen(text) + 1;
  char* copy = (char*)malloc(size);
  if (copy != NULL) memcpy(copy, text, size);
  return copy;
}

static wchar_t* CopyWide(const wchar_t* text) {
  if (text == NULL) return NULL;
  size_t size = (wcslen(text) + 1) * sizeof(wchar_t);
  wchar_t* copy = (wchar_t*)malloc(size);
  if (copy != NULL) memcpy(copy, text, size);
  return copy;
}

static wchar_t* Utf8ToWide(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  if (size <= 0) return CopyWide(L"");
  wchar_t* wide = (wchar_t*)malloc((size_t)size * sizeof(wchar_t));
  if (wide != NULL) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, size);
  return wide;
}

static void FreeEngine(FlutterDesktopEngineRef engine) {
  if (engine == NULL) return;
  free(engine->assets_path);
  free(engine->icu_data_path);
  free(engine->aot_library_path);
  free(engine->dart_entrypoint);
  for (int32_t i = 0; i < engine->argc; ++i) free(engine->argv[i]);
  free(engine->argv);
  while (engine->registrars != NULL) {
    struct FlutterDesktopPluginRegistrar* next = engine->registrars->next;
    free(engine->registrars->name);
    free(engine->registrars);
    engine->registrars = next;
  }
  free(engine);
}

// ---------------------------------------------------------------------------
// Engine

// The time from the creation of the process to now, in microseconds.
static long long MicrosecondsSinceProcessCreation(void) {
  FILETIME creation, exit, kernel, user, now;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return -1;
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER start = {.LowPart = creation.dwLowDateTime, .HighPart = creation.dwHighDateTime};
  ULARGE_INTEGER end = {.LowPart = now.dwLowDateTime, .HighPart = now.dwHighDateTime};
  // FILETIME counts 100 ns units.
  return (long long)(end.QuadPart - start.QuadPart) / 10;
}

// The library TUNORA_STANDIN_LOAD_LIBRARY names, loaded where the process's
// library search finds it; the result and the error are recorded.
static void LoadOptionalLibrary(void) {
  char* name = ReadSetting("TUNORA_STANDIN_LOAD_LIBRARY");
  if (name == NULL) return;
  HMODULE library = LoadLibraryA(name);
  const DWORD error = library == NULL ? GetLastError() : 0;
  char* quoted = Quote(name);
  RecordCall("EngineLoadsLibrary name=%s error=%lu -> 0x%llx", quoted, error, POINTER(library));
  free(quoted);
  free(name);
  if (library != NULL) FreeLibrary(library);
}

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties) {
  // Measured first, so that the figure leaves out the engine's own work.
  if (SettingEquals("TUNORA_STANDIN_REPORT_START", "1")) {
    RecordCall("FlutterDesktopEngineStart elapsed_us=%lld", MicrosecondsSinceProcessCreation());
  }
  LoadOptionalLibrary();
  static const FlutterDesktopEngineProperties kNone = {NULL, NULL, NULL, NULL, 0, NULL};
  const FlutterDesktopEngineProperties* p = properties ? properties : &kNone;

  FlutterDesktopEngineRef engine = NULL;
  if (properties != NULL && !SettingEquals("TUNORA_STANDIN_FAIL", "engine")) {
    engine = (FlutterDesktopEngineRef)calloc(1, sizeof *engine);
    if (engine != NULL) {
      engine->assets_path = CopyWide(p->assets_path);
      engine->icu_data_path = CopyWide(p->icu_data_path);
      engine->aot_library_path = CopyWide(p->aot_library_path);
      engine->dart_entrypoint = CopyString(p->dart_entrypoint);
      engine->messenger.engine = engine;
      int32_t argc = (p->dart_entrypoint_argv != NULL && p->dart_entrypoint_argc > 0)
                         ? p->dart_entrypoint_argc
                         : 0;
      if (argc > 0) {
        engine->argv = (char**)calloc((size_t)argc, sizeof(char*));
        if (engine->argv != NULL) {
          engine->argc = argc;
          for (int32_t i = 0; i < argc; ++i)
            engine->argv[i] = CopyString(p->dart_entrypoint_argv[i]);
        }
      }
    }
  }

  // argv is written as a list of quoted strings, or null.
  char* argv_text;
  if (p->dart_entrypoint_argv == NULL) {
    argv_text = CopyString("null");
  } else {
    size_t count = p->dart_entrypoint_argc > 0 ? (size_t)p->dart_entrypoint_argc : 0;
    char** quoted = (char**)calloc(count ? count : 1, sizeof(char*));
    size_t size = 3;
    for (size_t i = 0; i < count; ++i) {
      quoted[i] = Quote(p->dart_entrypoint_argv[i]);
      size += strlen(quoted[i]) + 1;
    }
    argv_text = (char*)malloc(size);
    size_t used = 0;
    argv_text[used++] = '[';
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) argv_text[used++] = ',';
      size_t length = strlen(quoted[i]);
      memcpy(argv_text + used, quoted[i], length);
      used += length;
      free(quoted[i]);
    }
    argv_text[used++] = ']';
    argv_text[used] = '\0';
    free(quoted);
  }
  char* assets = QuoteWide(p->assets_path);
  char* icu = QuoteWide(p->icu_data_path);
  char* aot = QuoteWide(p->aot_library_path);
  char* entrypoint = Quote(p->dart_entrypoint);
  RecordCall(
      "FlutterDesktopEngineCreate assets=%s icu=%s aot=%s entrypoint=%s argc=%d argv=%s -> 0x%llx",
      assets, icu, aot, entrypoint, (int)p->dart_entrypoint_argc, argv_text, POINTER(engine));
  free(assets);
  free(icu);
  free(aot);
  free(entrypoint);
  free(argv_text);
  return engine;
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  RecordCall("FlutterDesktopEngineDestroy engine=0x%llx", POINTER(engine));
  FreeEngine(engine);
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  FlutterDesktopMessengerRef messenger = engine ? &engine->messenger : NULL;
  RecordCall("FlutterDesktopEngineGetMessenger engine=0x%llx -> 0x%llx", POINTER(engine),
             POINTER(messenger));
  return messenger;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  FlutterDesktopPluginRegistrarRef registrar = NULL;
  if (engine != NULL && plugin_name != NULL) {
    for (registrar = engine->registrars; registrar != NULL; registrar = registrar->next) {
      if (strcmp(registrar->name, plugin_name) == 0) break;
    }
    if (registrar == NULL) {
      registrar = (FlutterDesktopPluginRegistrarRef)calloc(1, sizeof *registrar);
      if (registrar != NULL) {
        registrar->engine = engine;
        registrar->name = CopyString(plugin_name);
        registrar->next = engine->registrars;
        engine->registrars = registrar;
      }
    }
  }
  char* name = Quote(plugin_name);
  RecordCall("FlutterDesktopEngineGetPluginRegistrar engine=0x%llx name=%s length=%llu -> 0x%llx",
             POINTER(engine), name, (unsigned long long)(plugin_name ? strlen(plugin_name) : 0),
             POINTER(registrar));
  free(name);
  return registrar;
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  RecordCall("FlutterDesktopEngineReloadSystemFonts engine=0x%llx", POINTER(engine));
}

// ---------------------------------------------------------------------------
// Application files

// The folder of the executable, with a trailing backslash.
static wchar_t* ExecutableFolder(void) {
  DWORD capacity = MAX_PATH;
  for (;;) {
    wchar_t* path = (wchar_t*)malloc(capacity * sizeof(wchar_t));
    if (path == NULL) return NULL;
    DWORD length = GetModuleFileNameW(NULL, path, capacity);
    if (length == 0) {
      free(path);
      return NULL;
    }
    if (length < capacity) {
      wchar_t* slash = wcsrchr(path, L'\\');
      if (slash != NULL) slash[1] = L'\0';
      return path;
    }
    free(path);
    capacity *= 2;
  }
}

static bool IsAbsolute(const wchar_t* path) {
  return path[0] == L'\\' || path[0] == L'/' ||
         (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
          path[1] == L':');
}

// Whether path (relative ones taken from the executable's folder) names an
// existing directory or, with directory false, an existing file.
static bool PathExists(const wchar_t* path, bool directory) {
  if (path == NULL || path[0] == L'\0') return false;
  wchar_t* full = NULL;
  if (!IsAbsolute(path)) {
    wchar_t* folder = ExecutableFolder();
    if (folder == NULL) return false;
    size_t size = wcslen(folder) + wcslen(path) + 1;
    full = (wchar_t*)malloc(size * sizeof(wchar_t));
    if (full == NULL) {
      free(folder);
      return false;
    }
    wcscpy(full, folder);
    wcscat(full, path);
    free(folder);
  }
  DWORD attributes = GetFileAttributesW(full ? full : path);
  free(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

// ---------------------------------------------------------------------------
// View

static HINSTANCE ThisModule(void) {
  HMODULE module = NULL;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      (LPCWSTR)(void*)&ThisModule, &module);
  return module;
}

// What the application does through its window-manager plugin once it runs.
static void ShowTopLevelWindow(HWND view) {
  HWND top_level = GetAncestor(view, GA_ROOT);
  SetWindowTextW(top_level, L"Tunora");
  ShowWindow(top_level, SW_SHOW);
}

static LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  FlutterDesktopViewControllerRef controller =
      (FlutterDesktopViewControllerRef)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
  switch (message) {
    case WM_NCCREATE: {
      const CREATESTRUCTW* create = (const CREATESTRUCTW*)lparam;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)create->lpCreateParams);
      break;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      InvalidateRect(hwnd, NULL, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      RECT client;
      GetClientRect(hwnd, &client);
      HBRUSH background = CreateSolidBrush(RGB(0x12, 0x4a, 0x8c));
      FillRect(dc, &client, background);
      DeleteObject(background);
      if (controller != NULL && controller->caption != NULL) {
        HFONT font = CreateFontW(-28, 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0,
                                 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
        HGDIOBJ previous_font = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xff, 0xff, 0xff));
        InflateRect(&client, -8, -8);
        InflateRect(&client, 0, -client.bottom / 3);
        DrawTextW(dc, controller->caption, -1, &client, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, previous_font);
        DeleteObject(font);
      }
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_TIMER:
      if (wparam != kShowTopLevelWindowTimer) break;
      KillTimer(hwnd, kShowTopLevelWindowTimer);
      ShowTopLevelWindow(hwnd);
      return 0;
    case kShowTopLevelWindowMessage:
      ShowTopLevelWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      if (controller != NULL) controller->view.hwnd = NULL;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  // A class registered by a library outlives it unless it is taken back.
  if (reason == DLL_PROCESS_DETACH && reserved == NULL) UnregisterClassW(kViewClassName, module);
  return TRUE;
}

static bool RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ThisModule();
  window_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

static bool RegisterViewClass(void) {
  static bool registered = false;
  if (!registered) registered = RegisterWindowClass(kViewClassName, ViewProc);
  return registered;
}

// The application's hidden helper window, when TUNORA_STANDIN_HELPER_TITLE
// asks for one; NULL otherwise.
static HWND CreateHelperWindow(void) {
  char* title = ReadSetting("TUNORA_STANDIN_HELPER_TITLE");
  if (title == NULL) return NULL;
  wchar_t* wide_title = Utf8ToWide(title);
  free(title);
  static bool registered = false;
  if (!registered) registered = RegisterWindowClass(kHelperClassName, DefWindowProcW);
  HWND helper = registered && wide_title != NULL
                    ? CreateWindowExW(0, kHelperClassName, wide_title, WS_OVERLAPPEDWINDOW, 0, 0,
                                      200, 100, NULL, NULL, ThisModule(), NULL)
                    : NULL;
  free(wide_title);
  return helper;
}

// "Tunora" followed by the entrypoint arguments, separated by spaces.
static wchar_t* ViewCaption(FlutterDesktopEngineRef engine) {
  size_t size = sizeof "Tunora";
  for (int32_t i = 0; i < engine->argc; ++i)
    size += (engine->argv[i] ? strlen(engine->argv[i]) : 0) + 1;
  char* text = (char*)malloc(size);
  if (text == NULL) return NULL;
  strcpy(text, "Tunora");
  for (int32_t i = 0; i < engine->argc; ++i) {
    strcat(text, " ");
    if (engine->argv[i]) strcat(text, engine->argv[i]);
  }
  wchar_t* caption = Utf8ToWide(text);
  free(text);
  return caption;
}

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                   FlutterDesktopEngineRef engine) {
  FlutterDesktopViewControllerRef controller = NULL;
  bool usable = engine != NULL && !SettingEquals("TUNORA_STANDIN_FAIL", "view") &&
                PathExists(engine->assets_path, true) && PathExists(engine->icu_data_path, false) &&
                PathExists(engine->aot_library_path, false) && RegisterViewClass();
  if (usable) controller = (FlutterDesktopViewControllerRef)calloc(1, sizeof *controller);
  if (controller != NULL) {
    controller->engine = engine;
    controller->view.controller = controller;
    controller->caption = ViewCaption(engine);
    // The view starts as a child of the message-only parent, out of sight,
    // until the host moves it into its own window with SetParent.
    controller->view.hwnd =
        CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                        width, height, HWND_MESSAGE, NULL, ThisModule(), controller);
    if (controller->view.hwnd == NULL) {
      free(controller->caption);
      free(controller);
      controller = NULL;
    } else {
      controller->helper_window = CreateHelperWindow();
    }
  }
  if (controller == NULL) FreeEngine(engine);
  RecordCall("FlutterDesktopViewControllerCreate width=%d height=%d engine=0x%llx -> 0x%llx", width,
             height, POINTER(engine), POINTER(controller));
  return controller;
}

// Takes busy_ms; with TUNORA_STANDIN_BUSY_ANSWERS_SENT=1 the thread answers
// sent messages meanwhile.
static void WaitAnsweringSentIfAsked(DWORD busy_ms) {
  if (!SettingEquals("TUNORA_STANDIN_BUSY_ANSWERS_SENT", "1")) {
    Sleep(busy_ms);
    return;
  }
  const ULONGLONG end = GetTickCount64() + busy_ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (MsgWaitForMultipleObjects(0, NULL, FALSE, (DWORD)(end - now), QS_SENDMESSAGE) ==
        WAIT_OBJECT_0) {
      MSG message;
      PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  if (controller != NULL) {
    WaitAnsweringSentIfAsked(ReadNumberSetting("TUNORA_STANDIN_SHUTDOWN_MS", 0));
    // The view may already be gone with the window it was placed in.
    if (controller->view.hwnd != NULL) DestroyWindow(controller->view.hwnd);
    if (controller->helper_window != NULL) DestroyWindow(controller->helper_window);
    FreeEngine(controller->engine);
    free(controller->caption);
    free(controller);
  }
  // Recorded once the engine is gone, so that the log orders the lives of
  // the engines of several processes.
  RecordCall("FlutterDesktopViewControllerDestroy controller=0x%llx", POINTER(controller));
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  FlutterDesktopViewRef view = controller ? &controller->view : NULL;
  RecordCall("FlutterDesktopViewControllerGetView controller=0x%llx -> 0x%llx", POINTER(controller),
             POINTER(view));
  return view;
}

// An access violation of the calling thread, recorded first.
static DWORD WINAPI Crash(void* unused) {
  (void)unused;
  RecordCall("EngineCrashes thread=%lu", GetCurrentThreadId());
  // Volatile, so that the compiler keeps the write as it is.
  volatile int* volatile nowhere = NULL;
  *nowhere = 1;
  return 0;
}

static void CrashIfAsked(void) {
  if (!SettingEquals("TUNORA_STANDIN_CRASH", "1")) return;
  HANDLE thread = CreateThread(NULL, 0, Crash, NULL, 0, NULL);
  if (thread != NULL) CloseHandle(thread);
}

void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
  RecordCall("FlutterDesktopViewControllerForceRedraw controller=0x%llx", POINTER(controller));
  CrashIfAsked();
  if (controller == NULL || controller->view.hwnd == NULL) return;
  InvalidateRect(controller->view.hwnd, NULL, FALSE);
  if (SettingEquals("TUNORA_STANDIN_SHOW_WINDOW", "1")) {
    // Delivered by the message loop, as the application's own call would be.
    const unsigned long delay_ms = ReadNumberSetting("TUNORA_STANDIN_SHOW_DELAY_MS", 0);
    if (delay_ms > 0) {
      SetTimer(controller->view.hwnd, kShowTopLevelWindowTimer, (UINT)delay_ms, NULL);
    } else {
      PostMessageW(controller->view.hwnd, kShowTopLevelWindowMessage, 0, 0);
    }
  }
  if (SettingEquals("TUNORA_STANDIN_CLOSE_AFTER_FIRST_FRAME", "1")) {
    PostMessageW(GetAncestor(controller->view.hwnd, GA_ROOT), WM_CLOSE, 0, 0);
  }
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  HWND hwnd = view ? view->hwnd : NULL;
  RecordCall("FlutterDesktopViewGetHWND view=0x%llx -> 0x%llx", POINTER(view), POINTER(hwnd));
  return hwnd;
}

// ---------------------------------------------------------------------------
// Top-level window messages

typedef struct {
  UINT message;
  LRESULT result;
} HandledMessage;

static HandledMessage* handled_messages = NULL;
static size_t handled_count = 0;

static BOOL CALLBACK ParseHandledMessages(PINIT_ONCE once, PVOID parameter, PVOID* context) {
  (void)once;
  (void)parameter;
  (void)context;
  char* setting = ReadSetting("TUNORA_STANDIN_HANDLED");
  if (setting == NULL) return TRUE;
  size_t capacity = 1;
  for (const char* c = setting; *c; ++c) capacity += *c == ',';
  handled_messages = (HandledMessage*)calloc(capacity, sizeof(HandledMessage));
  if (handled_messages != NULL) {
    char* next = setting;
    while (next != NULL) {
      char* pair = next;
      next = strchr(pair, ',');
      if (next != NULL) *next++ = '\0';
      char* end;
      unsigned long message = strtoul(pair, &end, 0);
      if (end == pair || *end != '=') continue;
      char* value = end + 1;
      long long result = strtoll(value, &end, 0);
      if (end == value) continue;
      handled_messages[handled_count].message = (UINT)message;
      handled_messages[handled_count].result = (LRESULT)result;
      ++handled_count;
    }
  }
  free(setting);
  return TRUE;
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result) {
  static INIT_ONCE parsed = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&parsed, ParseHandledMessages, NULL, NULL);
  // No message is numbered beyond 0xffff, so the fallback never matches.
  if (message == ReadNumberSetting("TUNORA_STANDIN_HANG", 0x10000)) {
    RecordCall("ApplicationHangs controller=0x%llx", POINTER(controller));
    Sleep(INFINITE);
  }
  bool handled = false;
  LRESULT answer = 0;
  if (message == WM_COPYDATA) {
    // The application's work on the command line.
    WaitAnsweringSentIfAsked(ReadNumberSetting("TUNORA_STANDIN_BUSY_MS", 0));
    const COPYDATASTRUCT* data = (const COPYDATASTRUCT*)lparam;
    const wchar_t* text = data->lpData;
    const size_t length = data->cbData / sizeof(wchar_t);
    char* command_line = length > 0 && text[length - 1] == L'\0' ? QuoteWide(text) : Quote(NULL);
    RecordCall("ApplicationReceivedCommandLine controller=0x%llx command_line=%s",
               POINTER(controller), command_line);
    free(command_line);
    handled = true;
    answer = TRUE;
  }
  for (size_t i = 0; i < handled_count && !handled; ++i) {
    if (handled_messages[i].message == message) {
      handled = true;
      answer = handled_messages[i].result;
      break;
    }
  }
  if (handled && result != NULL) *result = answer;
  // Read from the window's record, without a message to it: what a later
  // launch looking for the window reads at this moment.
  wchar_t title[64] = L"";
  InternalGetWindowText(hwnd, title, (int)(sizeof(title) / sizeof(title[0])));
  char* quoted_title = QuoteWide(title);
  RecordCall(
      "FlutterDesktopViewControllerHandleTopLevelWindowProc controller=0x%llx hwnd=0x%llx "
      "message=0x%04x wparam=0x%llx lparam=0x%llx title=%s -> handled=%d result=%lld",
      POINTER(controller), POINTER(hwnd), message, (unsigned long long)wparam,
      (unsigned long long)lparam, quoted_title, handled ? 1 : 0, (long long)answer);
  free(quoted_title);
  return handled;
}

// ---------------------------------------------------------------------------
// Process-wide

typedef HRESULT(WINAPI* GetDpiForMonitorFunction)(HMONITOR, int, UINT*, UINT*);

typedef struct {
  HMONITOR wanted;
  int index;  // of the monitor enumerated next, then of the one wanted
  bool found;
} MonitorSearch;

static BOOL CALLBACK FindMonitor(HMONITOR monitor, HDC dc, LPRECT bounds, LPARAM data) {
  (void)dc;
  (void)bounds;
  MonitorSearch* search = (MonitorSearch*)data;
  search->found = monitor == search->wanted;
  if (!search->found) ++search->index;
  return !search->found;
}

// The DPI that TUNORA_STANDIN_DPI gives monitor; 0 when it is unset or
// malformed.
static UINT SettingDpiForMonitor(HMONITOR monitor) {
  char* setting = ReadSetting("TUNORA_STANDIN_DPI");
  if (setting == NULL) return 0;
  MonitorSearch search = {monitor, 0, false};
  EnumDisplayMonitors(NULL, NULL, FindMonitor, (LPARAM)&search);
  UINT dpi = 0;
  const char* next = setting;
  for (int index = 0;; ++index) {
    char* end;
    unsigned long value = strtoul(next, &end, 10);
    if (end == next || value == 0 || (*end != ',' && *end != '\0')) {
      dpi = 0;
      break;
    }
    dpi = (UINT)value;
    if ((search.found && index == search.index) || *end == '\0') break;
    next = end + 1;
  }
  free(setting);
  return dpi;
}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  UINT dpi = SettingDpiForMonitor(monitor);
  if (dpi == 0) {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    GetDpiForMonitorFunction get_dpi =
        shcore ? (GetDpiForMonitorFunction)(void*)GetProcAddress(shcore, "GetDpiForMonitor") : NULL;
    UINT x = 0, y = 0;
    const int kEffectiveDpi = 0;
    if (get_dpi != NULL && SUCCEEDED(get_dpi(monitor, kEffectiveDpi, &x, &y)) && x > 0) dpi = x;
    if (shcore != NULL) FreeLibrary(shcore);
  }
  if (dpi == 0) dpi = 96;
  RecordCall("FlutterDesktopGetDpiForMonitor monitor=0x%llx -> %u", POINTER(monitor), dpi);
  return dpi;
}

static bool HandleIsValid(HANDLE handle) {
  return handle != NULL && handle != INVALID_HANDLE_VALUE;
}

// Points the C runtime's stream at the process's standard handle when the
// stream has no handle of its own (as in a GUI process that attached to a
// console after it started).
static void ResyncStream(FILE* stream, DWORD standard_handle) {
  HANDLE target = GetStdHandle(standard_handle);
  if (!HandleIsValid(target)) return;
  int descriptor = _fileno(stream);
  if (descriptor >= 0 && HandleIsValid((HANDLE)_get_osfhandle(descriptor))) return;
  HANDLE duplicate;
  if (!DuplicateHandle(GetCurrentProcess(), target, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return;
  }
  int opened = _open_osfhandle((intptr_t)duplicate, _O_TEXT);
  if (opened < 0) {
    CloseHandle(duplicate);
    return;
  }
  if (descriptor < 0) {
    if (freopen("NUL", "w", stream) == NULL) {
      _close(opened);
      return;
    }
    descriptor = _fileno(stream);
  }
  // The new descriptor may already be the stream's own (the lowest free one).
  if (opened != descriptor) {
    _dup2(opened, descriptor);
    _close(opened);
  }
  clearerr(stream);
}

void FlutterDesktopResyncOutputStreams(void) {
  RecordCall("FlutterDesktopResyncOutputStreams");
  ResyncStream(stdout, STD_OUTPUT_HANDLE);
  ResyncStream(stderr, STD_ERROR_HANDLE);
  fputs("flutter_windows: output streams resynced\n", stdout);
  fflush(stdout);
}
