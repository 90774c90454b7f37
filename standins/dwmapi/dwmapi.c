// A dwmapi.dll for tests: it records every window attribute it is given and
// accepts it. value is the first DWORD of the attribute data (fewer bytes are
// zero-extended; no data is written as null).
//
// Setting, read from the environment:
//   TUNORA_STANDIN_DWM_UNKNOWN  "attribute,..." (decimal): attributes this
//                               system does not know; setting one fails with
//                               E_INVALIDARG, as on Windows versions that
//                               predate it.
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "recorder.h"

// Whether attribute is among those the setting names.
static BOOL IsUnknownAttribute(DWORD attribute) {
  char setting[256];
  DWORD length = GetEnvironmentVariableA("TUNORA_STANDIN_DWM_UNKNOWN", setting, sizeof setting);
  if (length == 0 || length >= sizeof setting) return FALSE;
  for (const char* next = setting; *next != '\0';) {
    char* end;
    unsigned long listed = strtoul(next, &end, 10);
    if (end == next) return FALSE;
    if (listed == attribute) return TRUE;
    next = *end == ',' ? end + 1 : end;
  }
  return FALSE;
}

__declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID data, DWORD size) {
  const HRESULT result = IsUnknownAttribute(attribute) ? E_INVALIDARG : S_OK;
  if (data == NULL) {
    RecordCall("DwmSetWindowAttribute hwnd=0x%llx attribute=%lu value=null size=%lu -> 0x%08lx",
               (unsigned long long)(uintptr_t)hwnd, attribute, size, (unsigned long)result);
  } else {
    DWORD value = 0;
    memcpy(&value, data, size < sizeof value ? size : sizeof value);
    RecordCall("DwmSetWindowAttribute hwnd=0x%llx attribute=%lu value=%lu size=%lu -> 0x%08lx",
               (unsigned long long)(uintptr_t)hwnd, attribute, value, size, (unsigned long)result);
  }
  return result;
}
