#ifndef PACKAGING_INSTALLER_SUPPORT_INSTALL_LOG_H_
#define PACKAGING_INSTALLER_SUPPORT_INSTALL_LOG_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "scoped_handle.h"

namespace installer_support {

// The log an administrator asks a run for (/LOG=<file>): plain text in
// UTF-8, one step a line, each line stamped with the process id (an
// elevated copy of the run writes to the same log) and the time, and
// written through at once, so that a run that ends abruptly leaves what it
// did. Lines are appended: a log never loses an earlier run's lines. A log
// that cannot be opened or written is left out; the run goes on as it
// would without one.
class InstallLog {
 public:
  // Opens path for appending; false (and no log) when it cannot be.
  bool Open(const std::wstring& path);
  bool is_open() const { return file_.valid(); }
  // The log's file, which the run never moves or removes; none without a log.
  std::optional<KeptFile> kept_file() const {
    return file_.valid() ? KeptFileOfHandle(file_.get()) : std::nullopt;
  }

  void Line(const std::wstring& text);

  // A step that keeps the run from going on as asked (a file in use, a
  // copy still running): logged, and kept as the reason the run may end
  // short of done, until a later step settles it (ClearProblem).
  void Problem(const std::wstring& text);
  void ClearProblem() { problem_.clear(); }
  const std::wstring& problem() const { return problem_; }

 private:
  ScopedHandle file_;
  std::wstring problem_;
};

// The value of /LOG= on a command line (the first switch of that name, in
// any case): up to the closing quote when quoted, else up to the next
// switch (" /"), the uninstaller's own " _?=", or the end. Empty when there
// is none.
std::wstring LogPathOfCommandLine(const std::wstring& command_line);

// "<code> <NAME> (<meaning>)" for a code of the table (exit_codes.tsv),
// else the code alone.
std::wstring DescribeExitCode(DWORD code);

// "error <code>: <the system's message>"; for kLinkNotFollowed, also why.
std::wstring DescribeError(DWORD error);

// The processes that Windows' Restart Manager says hold the file ("name
// (process id)"), or why it cannot say.
std::wstring HoldersOfFile(const std::wstring& path);

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_INSTALL_LOG_H_
