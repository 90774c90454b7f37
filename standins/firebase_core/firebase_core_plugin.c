// A stand-in for the Firebase core plugin, linked statically into the
// executable. Its registration function is exported from the executable, as
// the real plugin's is.
#include "flutter_windows.h"

#include "recorder.h"

__declspec(dllexport) void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  RecordCall("FirebaseCorePluginCApiRegisterWithRegistrar registrar=0x%llx",
             (unsigned long long)(uintptr_t)registrar);
}
