// The architecture of the machine itself, which a process that Windows
// emulates (the x64 setup on Windows on ARM64) does not see in GetSystemInfo.
#ifndef PACKAGING_INSTALLER_SUPPORT_NATIVE_MACHINE_H_
#define PACKAGING_INSTALLER_SUPPORT_NATIVE_MACHINE_H_

#include <string>

namespace installer_support {

// "arm64", "x64", or another name for another machine ("x86", "unknown").
std::wstring NativeMachine();

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_NATIVE_MACHINE_H_
