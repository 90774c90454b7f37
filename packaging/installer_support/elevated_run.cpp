/*
 * Runs a program through the shell's "runas" verb and blocks until it exits; a failed start and an
 * unreadable exit code both give an empty result.
 */
#include "elevated_run.h"

#include <shellapi.h>

#include "scoped_handle.h"

namespace installer_support {

std::optional<DWORD> RunElevated(const std::wstring& program, const std::wstring& parameters,
                                 HWND owner) {
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof(execute);
  // Without this flag the shell returns no process handle, and there would be nothing to wait on.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS;
  execute.hwnd = owner;
  execute.lpVerb = L"runas";
  execute.lpFile = program.c_str();
  execute.lpParameters = parameters.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute) || execute.hProcess == nullptr) return std::nullopt;
  const ScopedHandle process(execute.hProcess);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return std::nullopt;
  return exit_code;
}

}  // namespace installer_support
