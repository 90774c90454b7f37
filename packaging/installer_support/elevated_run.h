#ifndef PACKAGING_INSTALLER_SUPPORT_ELEVATED_RUN_H_
#define PACKAGING_INSTALLER_SUPPORT_ELEVATED_RUN_H_

#include <windows.h>

#include <optional>
#include <string>

namespace installer_support {

// Starts program with parameters elevated (the system asks the user for
// administrator rights, its prompt owned by owner), and waits until it ends:
// its exit code, or nothing when it was not started (the prompt declined).
// The wait has no bound: the elevated copy is the same run, which the user
// goes on with in its own windows.
std::optional<DWORD> RunElevated(const std::wstring& program, const std::wstring& parameters,
                                 HWND owner);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_ELEVATED_RUN_H_
