// A stand-in for a native plugin library: its registration function records
// the registrar it was given. The build names the function through
// STANDIN_PLUGIN_ENTRY. The protocol handler plugin also passes a later
// launch's command line to the running copy's window, as WM_COPYDATA, and
// returns whether the window answered that it took it.
#include "flutter_windows.h"

#include "recorder.h"

#ifndef STANDIN_PLUGIN_ENTRY
#error STANDIN_PLUGIN_ENTRY must name the registration function
#endif

#define STANDIN_NAME_TEXT(name) #name
#define STANDIN_NAME(name) STANDIN_NAME_TEXT(name)

__declspec(dllexport) void STANDIN_PLUGIN_ENTRY(FlutterDesktopPluginRegistrarRef registrar) {
  RecordCall("%s registrar=0x%llx", STANDIN_NAME(STANDIN_PLUGIN_ENTRY),
             (unsigned long long)(uintptr_t)registrar);
}

#ifdef STANDIN_PLUGIN_PROTOCOL_HANDLER
__declspec(dllexport) bool DispatchToProtocolHandler(HWND hwnd) {
  RecordCall("DispatchToProtocolHandler hwnd=0x%llx", (unsigned long long)(uintptr_t)hwnd);
  wchar_t* command_line = GetCommandLineW();
  COPYDATASTRUCT data;
  data.dwData = 0;
  data.cbData = (DWORD)((wcslen(command_line) + 1) * sizeof(wchar_t));
  data.lpData = command_line;
  return SendMessageW(hwnd, WM_COPYDATA, 0, (LPARAM)&data) != 0;
}
#endif
