/*
 * Starts a program by one of two routes, chosen from the elevation type of this process's token.
 * The direct route is a plain CreateProcessW. The other enters a COM apartment, walks from the
 * shell's list of windows to the desktop's automation object and has that object run the program,
 * so the new process does not inherit this one's token. Neither route waits for the program to
 * finish, and a failed route reports kNotStarted without trying the other.
 */
#include "start_as_user.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "scoped_handle.h"

namespace installer_support {

namespace {

// Releases a COM interface when it goes.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  // For an empty pointer only: the callee overwrites what is held, and nothing releases the old
  // interface.
  Interface** Receive() { return &pointer_; }
  void** ReceiveVoid() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// A VARIANT holding a string, freed when it goes.
class StringVariant {
 public:
  explicit StringVariant(const std::wstring& text) {
    VariantInit(&variant_);
    variant_.vt = VT_BSTR;
    variant_.bstrVal = SysAllocString(text.c_str());
  }
  ~StringVariant() { VariantClear(&variant_); }
  StringVariant(const StringVariant&) = delete;
  StringVariant& operator=(const StringVariant&) = delete;

  // Passing this by value copies the VARIANT but not its string, so the StringVariant must outlive
  // the call that uses it.
  const VARIANT& get() const { return variant_; }

 private:
  VARIANT variant_;
};

// Pairs CoInitializeEx with CoUninitialize. S_FALSE, for a thread already initialized, counts as
// success and needs its own CoUninitialize; a failure, such as a thread in another apartment
// model, must not be balanced.
class ComApartment {
 public:
  ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialized_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

// The shell's automation object of the desktop's folder view: what the
// desktop window runs its verbs through.
bool FindDesktopShellDispatch(ComPointer<IShellDispatch2>* shell) {
  ComPointer<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              windows.ReceiveVoid()))) {
    return false;
  }
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  VARIANT root;
  VariantInit(&root);
  long desktop_window = 0;
  ComPointer<IDispatch> desktop;
  // S_FALSE means that no desktop window was found, yet it passes SUCCEEDED, hence the exact
  // comparison with S_OK.
  if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH,
                            desktop.Receive()) != S_OK ||
      desktop.get() == nullptr) {
    return false;
  }
  ComPointer<IServiceProvider> services;
  ComPointer<IShellBrowser> browser;
  ComPointer<IShellView> view;
  ComPointer<IDispatch> background;
  ComPointer<IShellFolderViewDual> folder_view;
  ComPointer<IDispatch> application;
  // Each step uses the interface the step before it received, and && stops at the first failure,
  // so no null pointer is followed. The caller's pointer is filled only by the last step.
  return SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, services.ReceiveVoid())) &&
         SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                          browser.ReceiveVoid())) &&
         SUCCEEDED(browser->QueryActiveShellView(view.Receive())) &&
         SUCCEEDED(
             view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.ReceiveVoid())) &&
         SUCCEEDED(
             background->QueryInterface(IID_IShellFolderViewDual, folder_view.ReceiveVoid())) &&
         SUCCEEDED(folder_view->get_Application(application.Receive())) &&
         SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell->ReceiveVoid()));
}

}  // namespace

bool IsElevated() {
  HANDLE token_handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return false;
  ScopedHandle token(token_handle);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size)) {
    return false;
  }
  // A default token, which has no linked counterpart, gives false just as a limited one does.
  return type == TokenElevationTypeFull;
}

StartRoute StartThroughThisProcess(const std::wstring& program, const std::wstring& folder) {
  // Quoted so that a path with spaces stays one argument: C:\My App\a.exe would otherwise be split
  // after C:\My.
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    return StartRoute::kNotStarted;
  }
  // Closing these handles leaves the program running; kept open, they would leak.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return StartRoute::kThisProcess;
}

StartRoute StartAsUser(const std::wstring& program, const std::wstring& folder) {
  if (!IsElevated()) return StartThroughThisProcess(program, folder);
  return StartThroughDesktopShell(program, folder);
}

StartRoute StartThroughDesktopShell(const std::wstring& program, const std::wstring& folder) {
  // Declared before the shell pointer, so it is destroyed after it: interfaces must be released
  // before CoUninitialize.
  ComApartment apartment;
  ComPointer<IShellDispatch2> shell;
  if (!FindDesktopShellDispatch(&shell)) return StartRoute::kNotStarted;
  BSTR file = SysAllocString(program.c_str());
  const StringVariant arguments(L"");
  const StringVariant directory(folder);
  const StringVariant verb(L"open");
  VARIANT show;
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  const HRESULT result =
      shell->ShellExecute(file, arguments.get(), directory.get(), verb.get(), show);
  SysFreeString(file);
  // Success means that the shell accepted the request; no process handle comes back to check.
  return SUCCEEDED(result) ? StartRoute::kDesktopShell : StartRoute::kNotStarted;
}

}  // namespace installer_support
