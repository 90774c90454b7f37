#include "local_data_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

std::wstring LocalDataFolder() {
  wchar_t* local_app_data = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr,
                                     &local_app_data))) {
    folder = std::wstring(local_app_data) + L"\\Tunora";
  }
  CoTaskMemFree(local_app_data);
  return folder;
}
