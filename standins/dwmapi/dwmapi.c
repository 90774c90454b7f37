// A dwmapi.dll for tests: it accepts every window attribute and records it.
// value is the first DWORD of the attribute data (fewer bytes are
// zero-extended; no data is written as null).
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "recorder.h"

__declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID data, DWORD size) {
  if (data == NULL) {
    RecordCall("DwmSetWindowAttribute hwnd=0x%llx attribute=%lu value=null size=%lu",
               (unsigned long long)(uintptr_t)hwnd, attribute, size);
  } else {
    DWORD value = 0;
    memcpy(&value, data, size < sizeof value ? size : sizeof value);
    RecordCall("DwmSetWindowAttribute hwnd=0x%llx attribute=%lu value=%lu size=%lu",
               (unsigned long long)(uintptr_t)hwnd, attribute, value, size);
  }
  return S_OK;
}
