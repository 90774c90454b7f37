// A stand-in for a native plugin library: its registration function records
// the registrar it was given. The build names the function through
// STANDIN_PLUGIN_ENTRY; the protocol handler plugin also receives the
// forwarded activations of a second instance.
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
__declspec(dllexport) void DispatchToProtocolHandler(HWND hwnd) {
  RecordCall("DispatchToProtocolHandler hwnd=0x%llx", (unsigned long long)(uintptr_t)hwnd);
}
#endif
