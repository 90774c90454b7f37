#ifndef PACKAGING_INSTALLER_SUPPORT_FILE_IDENTITY_H_
#define PACKAGING_INSTALLER_SUPPORT_FILE_IDENTITY_H_

#include <windows.h>

#include <optional>
#include <string>

namespace installer_support {

// Longer than any path the system gives: a path with the \\?\ prefix is
// at most this long.
constexpr DWORD kLongestPath = 32768;

// Which file a name leads to, whatever its spelling: a long or short (8.3)
// name, another drive letter mapped onto the same folder, a junction,
// another case, a \\?\ prefix. Two names lead to the same file when the
// system gives the same final path for both (normalized, with the volume's
// own drive letter) and the file's 128-bit id agrees, both read from an open
// handle. The time of its last write belongs to it too: a file written over
// in place (as a later install writes its uninstaller over an earlier one's)
// is another file.
struct FileIdentity {
  std::wstring final_path;
  ULONGLONG file_id_high = 0;
  ULONGLONG file_id_low = 0;
  ULONGLONG last_write_time = 0;

  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }

  // "<file id>-<last write time>-<final path>", the figures in hexadecimal:
  // how a run hands an identity to the process that acts on it later.
  std::wstring ToText() const;
  static std::optional<FileIdentity> FromText(const std::wstring& text);
};

// The identity of the file open as file.
std::optional<FileIdentity> IdentityOfHandle(HANDLE file);

// The identity of the file (or folder) that path names; none when it cannot
// be opened, with the last error set. Opening it asks for no access to its
// contents, so a running program's image, or a file held without sharing,
// can be read too.
std::optional<FileIdentity> IdentityOfPath(const std::wstring& path);

// Whether the two paths lead to the same file or folder now, however each
// is spelled: the same final path and file id (its time of last write, which
// moves with a folder's contents, is not compared); false when either
// cannot be opened.
bool SameFile(const std::wstring& first, const std::wstring& second);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_FILE_IDENTITY_H_
