#ifndef PACKAGING_INSTALLER_SUPPORT_START_AS_USER_H_
#define PACKAGING_INSTALLER_SUPPORT_START_AS_USER_H_

#include <windows.h>

#include <string>

namespace installer_support {

// How a program was started, or that it was not.
enum class StartRoute {
  // By this process, which runs as the user, unelevated.
  kThisProcess,
  // By the desktop shell of this session, which starts what it is asked to
  // with the signed-in user's own token, unelevated.
  kDesktopShell,
  kNotStarted,
};

// Whether this process runs with the full token of an elevated
// administrator (run as administrator, or started elevated).
bool IsElevated();

// Starts program with no arguments, in folder, as the session's user and
// unelevated: by this process when it is not elevated, else through the
// desktop shell. Where no desktop shell runs in the session (a service's
// session 0), nothing is started.
StartRoute StartAsUser(const std::wstring& program, const std::wstring& folder);

// The desktop shell's part of StartAsUser, on its own.
StartRoute StartThroughDesktopShell(const std::wstring& program, const std::wstring& folder);

// This process's part of StartAsUser, on its own: where the run takes itself
// for unelevated whatever its token says.
StartRoute StartThroughThisProcess(const std::wstring& program, const std::wstring& folder);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_START_AS_USER_H_
