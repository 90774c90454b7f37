// msi_actions.dll: the MSI's custom actions (tunora.wxs.in), in its Binary
// table; Windows Installer calls each with the install's handle.
//   RemoveAutostart  the uninstalling user's autostart value named as the
//                    product (ProductName), and its StartupApproved twin,
//                    when it starts the install's tunora.exe (INSTALLDIR),
//                    as the setup's uninstaller removes it (autostart.h).
// An action that cannot do its step logs why and lets the uninstall go on,
// as the setup's uninstaller does: a value left behind harms nothing, and
// Windows skips one whose program is gone.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "autostart.h"

namespace {

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = {L'\0'};
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return std::wstring();
  std::vector<wchar_t> value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return std::wstring();
  return std::wstring(value.data(), size);
}

// A line in Windows Installer's log (msiexec /l*v).
void Log(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(0);
  if (record == 0) return;
  MsiRecordSetStringW(record, 0, (L"Tunora: " + text).c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RemoveAutostart(MSIHANDLE install) {
  const std::wstring value_name = Property(install, L"ProductName");
  std::wstring program = Property(install, L"INSTALLDIR");
  if (value_name.empty() || program.empty()) {
    Log(install, L"the product's name or folder is not known: the autostart value stays");
    return ERROR_SUCCESS;
  }
  if (program.back() != L'\\') program += L'\\';
  program += L"tunora.exe";
  std::wstring command;
  const std::wstring value = L"the user's autostart value " + value_name;
  switch (installer_support::RemoveAutostartOf(value_name, program, &command)) {
    case installer_support::AutostartRemoval::kNone:
      Log(install, value + L": none");
      break;
    case installer_support::AutostartRemoval::kRemoved:
      Log(install, L"removed " + value + L" (" + command + L") and its StartupApproved twin");
      break;
    case installer_support::AutostartRemoval::kOtherProgram:
      Log(install, L"kept " + value + L": it starts another program than " + program + L" (" +
                       command + L")");
      break;
    case installer_support::AutostartRemoval::kFailed:
      Log(install, L"could not remove " + value + L" (" + command + L")");
      break;
  }
  return ERROR_SUCCESS;
}
