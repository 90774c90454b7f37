#ifndef PACKAGING_INSTALLER_SUPPORT_SETUP_SWITCHES_H_
#define PACKAGING_INSTALLER_SUPPORT_SETUP_SWITCHES_H_

#include <string>

namespace installer_support {

// Why the setup's command line (its program's name first) cannot be run,
// as a sentence for the user, or "" when its switches all hold. It takes
// /S, /NCRC, /CurrentUser or /AllUsers, /CloseTunora, /LOG=<file> (the
// switch or its value may be quoted), the /Elevated of its own elevated
// copy, and last /D=<folder>, which runs to the end of the line. The names
// NSIS reads itself (/S, /NCRC, /D=) are to be in capitals, as it reads
// them; the others match whatever their case. install_folder is the folder NSIS took from
// the /D= (which it empties or changes when it cannot use the folder).
std::wstring SetupSwitchesProblem(const std::wstring& command_line,
                                  const std::wstring& install_folder);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_SETUP_SWITCHES_H_
