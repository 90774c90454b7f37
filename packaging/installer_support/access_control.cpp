#include "access_control.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace installer_support {

namespace {

// FILE_GENERIC_READ with FILE_GENERIC_EXECUTE, which adds only FILE_EXECUTE to it.
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_EXECUTE;
constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE kNotInherited = 0;

struct Grant {
  WELL_KNOWN_SID_TYPE trustee;
  DWORD access;
};

// A protected descriptor whose access control holds the grants, in order,
// each with the inheritance given; with owned_by_administrators, owned by
// the Administrators group.
SecurityDescriptor DescriptorGranting(const std::vector<Grant>& grants, BYTE inheritance,
                                      bool owned_by_administrators) {
  std::vector<std::vector<BYTE>> sids;
  DWORD acl_size = sizeof(ACL);
  for (const Grant& grant : grants) {
    DWORD sid_size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(sid_size);
    if (!CreateWellKnownSid(grant.trustee, nullptr, sid.data(), &sid_size)) return nullptr;
    sid.resize(sid_size);
    acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid_size;
    sids.push_back(std::move(sid));
  }
  std::vector<BYTE> acl_memory(acl_size);
  auto* acl = reinterpret_cast<PACL>(acl_memory.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return nullptr;
  for (size_t index = 0; index < grants.size(); ++index) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, grants[index].access,
                               sids[index].data())) {
      return nullptr;
    }
  }
  DWORD owner_size = SECURITY_MAX_SID_SIZE;
  BYTE owner[SECURITY_MAX_SID_SIZE] = {};
  if (owned_by_administrators &&
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, owner, &owner_size)) {
    return nullptr;
  }
  SECURITY_DESCRIPTOR absolute;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      (owned_by_administrators && !SetSecurityDescriptorOwner(&absolute, owner, FALSE)) ||
      !SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  // Self-relative, so that it owns a copy of the access control.
  DWORD size = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  SecurityDescriptor relative(LocalAlloc(LMEM_FIXED, size));
  if (!relative || !MakeSelfRelativeSD(&absolute, relative.get(), &size)) return nullptr;
  return relative;
}

}  // namespace

bool HasAdministratorRights() {
  DWORD sid_size = SECURITY_MAX_SID_SIZE;
  BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
  BOOL member = FALSE;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size) &&
         CheckTokenMembership(nullptr, administrators, &member) && member;
}

SecurityDescriptor MachineInstallFolderDescriptor() {
  return DescriptorGranting({{WinLocalSystemSid, FILE_ALL_ACCESS},
                             {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
                             {WinBuiltinUsersSid, kReadAndExecute}},
                            kInheritedByAll, true);
}

SecurityDescriptor AdministratorsOnlyDescriptor() {
  return DescriptorGranting(
      {{WinLocalSystemSid, FILE_ALL_ACCESS}, {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS}},
      kNotInherited, false);
}

DWORD ProtectMachineInstallFolder(const std::wstring& folder) {
  // Not there yet: the run creates it once its checks have passed, and
  // protects it then, before anything is written into it.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  const SecurityDescriptor descriptor = MachineInstallFolderDescriptor();
  if (!descriptor) return GetLastError();
  // On the folder alone: what it holds already (the user's own files, in a
  // folder chosen with /D=) keeps its access, where setting it by name would
  // pass the new entries on to it. Every file of the install is written
  // afterwards, so each inherits from the folder. The owner too: the user
  // who created the folder would otherwise keep the right to change its
  // access control. A folder that is a link is protected where it leads.
  if (!SetFileSecurityW(folder.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        descriptor.get())) {
    return GetLastError();
  }
  return 0;
}

std::wstring DescriptorText(void* descriptor) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"";
  }
  std::wstring copy(text);
  LocalFree(text);
  return copy;
}

}  // namespace installer_support
