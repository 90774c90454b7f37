#ifndef PACKAGING_INSTALLER_SUPPORT_ACCESS_CONTROL_H_
#define PACKAGING_INSTALLER_SUPPORT_ACCESS_CONTROL_H_

#include <windows.h>

#include <memory>
#include <string>

namespace installer_support {

// A self-relative security descriptor, freed with LocalFree.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// Whether this process's token counts as a member of the Administrators
// group: elevated, or an administrator whose token is not split. What such a
// process runs has administrator rights, so it must run only what no other
// user can have written.
bool HasAdministratorRights();

// What Program Files gives a folder created in it: owned by Administrators;
// Administrators and SYSTEM full control, Users read and execute, each for
// the folder, its subfolders and its files; nothing inherited from the
// parent. Empty when it cannot be
// built, with the last error set.
SecurityDescriptor MachineInstallFolderDescriptor();

// Administrators and SYSTEM full control, no one else, nothing inherited,
// for a file (its entries are not passed on) that a process with
// administrator rights writes and then runs.
SecurityDescriptor AdministratorsOnlyDescriptor();

// Gives folder MachineInstallFolderDescriptor's owner and access control,
// which the files and folders created in it from then on inherit: a
// per-machine install anywhere is then as closed to other users as one in
// Program Files. What the folder holds already keeps its own. A folder not
// there yet is left to be protected once created. Returns 0, or the
// system's error.
DWORD ProtectMachineInstallFolder(const std::wstring& folder);

// The descriptor's access control in the system's text form (SDDL), for
// checks and messages; empty when it cannot be converted.
std::wstring DescriptorText(void* descriptor);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_ACCESS_CONTROL_H_
