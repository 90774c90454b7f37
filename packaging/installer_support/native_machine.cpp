#include "native_machine.h"

#include <windows.h>

namespace installer_support {

namespace {

using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

}  // namespace

std::wstring NativeMachine() {
  // IsWow64Process2 (Windows 10 1709 on) names the machine itself, also to
  // an emulated process; before it, Windows ran no x64 program on ARM64, and
  // GetNativeSystemInfo tells a 64-bit process the truth.
  USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  const auto is_wow64_process2 = reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
  if (is_wow64_process2 != nullptr &&
      is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine)) {
    switch (native_machine) {
      case IMAGE_FILE_MACHINE_ARM64:
        return L"arm64";
      case IMAGE_FILE_MACHINE_AMD64:
        return L"x64";
      case IMAGE_FILE_MACHINE_I386:
        return L"x86";
      default:
        return L"unknown";
    }
  }
  SYSTEM_INFO system = {};
  GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_ARM64:
      return L"arm64";
    case PROCESSOR_ARCHITECTURE_AMD64:
      return L"x64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return L"x86";
    default:
      return L"unknown";
  }
}

}  // namespace installer_support
