/*
 * Tests and removes files through handles that share everything themselves, so a sharing error
 * comes from what others hold open. Both functions treat a missing file or folder as absence, not
 * as an error.
 */
#include "file_checks.h"

#include "scoped_handle.h"

namespace installer_support {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsAbsent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

DWORD FileInUseError(const std::wstring& path) {
  // What replacing or deleting the file asks of the handles others hold.
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  const DWORD error = GetLastError();
  if (file.valid() || IsAbsent(error)) return 0;
  return error;
}

RemovalResult RemoveIfSameFile(const std::wstring& path, const FileIdentity& expected,
                               DWORD* error) {
  *error = 0;
  // The reparse point flag opens a link itself, not its target, so the identity check and the
  // removal concern the name given.
  ScopedHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD open_error = GetLastError();
  if (!file.valid()) {
    if (IsAbsent(open_error)) return RemovalResult::kAbsent;
    *error = open_error;
    return RemovalResult::kFailed;
  }
  const std::optional<FileIdentity> identity = IdentityOfHandle(file.get());
  // A file whose identity cannot be read is also left alone, with error still 0.
  if (!identity || *identity != expected) return RemovalResult::kOtherFile;
  // This only marks the file; it goes once its handles are closed, ours on return.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                  sizeof(disposition))) {
    *error = GetLastError();
    return RemovalResult::kFailed;
  }
  return RemovalResult::kRemoved;
}

}  // namespace installer_support
