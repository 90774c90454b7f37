#ifndef PACKAGING_INSTALLER_SUPPORT_AUTOSTART_H_
#define PACKAGING_INSTALLER_SUPPORT_AUTOSTART_H_

#include <windows.h>

#include <string>

namespace installer_support {

// The current user's autostart values: HKCU's Run key, and the twin that
// Task Manager's Startup page keeps of each value (enabled or disabled).
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kStartupApprovedRunKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The program that a command line starts, read as CreateProcessW reads a
// command without an application name: up to the closing quote when it
// begins with one; unquoted, the shortest run of its words that names an
// existing file (C:\Program Files\Tunora\tunora.exe needs no quotes), or
// else its first word.
std::wstring ProgramOfCommand(const std::wstring& command);

enum class AutostartRemoval {
  // No value of that name.
  kNone,
  kRemoved,
  // The value starts another program (or one that is not there): it stays.
  kOtherProgram,
  // The value is ours but could not be removed.
  kFailed,
};

// Removes the current user's Run value value_name, and then its
// StartupApproved twin, when its command (expanded, for a REG_EXPAND_SZ
// value) starts program: the same file, however either path is spelled.
// command receives the value's command, when there is one.
AutostartRemoval RemoveAutostartOf(const std::wstring& value_name, const std::wstring& program,
                                   std::wstring* command);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_AUTOSTART_H_
