#ifndef PACKAGING_INSTALLER_SUPPORT_FILE_CHECKS_H_
#define PACKAGING_INSTALLER_SUPPORT_FILE_CHECKS_H_

#include <windows.h>

#include <string>

#include "file_identity.h"

namespace installer_support {

// Whether the file at path may be replaced or removed now: 0 when nobody
// holds it open in a way that keeps that from happening (or it is not
// there), else the error that opening it for writing and deletion gave (a
// running program's image or library, a file open without sharing).
DWORD FileInUseError(const std::wstring& path);

enum class RemovalResult {
  kRemoved,
  // Nothing by that name.
  kAbsent,
  // Another file than the one recorded bears the name now: left alone.
  kOtherFile,
  // The recorded file could not be removed (in use, say).
  kFailed,
};

// Removes the file at path only if it is the file recorded as expected:
// the check and the removal go through one handle, so that a file put
// under the name in between is never the one removed. error receives the
// system's error for kFailed.
RemovalResult RemoveIfSameFile(const std::wstring& path, const FileIdentity& expected,
                               DWORD* error);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_FILE_CHECKS_H_
