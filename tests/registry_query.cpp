// Reads a registry key or value for a packaging test, printed as Wine's
// `reg query` prints it, which the test reads:
//   registry_query.exe <HKLM\key | HKCU\key> [/v <name> | /ve | /s]
// It needs none of reg.exe's libraries for messages and windows: a test that
// asks hundreds of times starts a fraction of the program. Ends with 0 when
// the key (and value) is there, 1 when it is not ("reg: Unable to find the
// specified registry key" or "value", as reg says), 2 when it cannot tell.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kNotThere = 1;
constexpr int kFailed = 2;

struct Root {
  const wchar_t* short_name;
  const wchar_t* long_name;
  HKEY key;
};

const Root kRoots[] = {{L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                       {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER}};

const wchar_t* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return L"REG_SZ";
    case REG_EXPAND_SZ:
      return L"REG_EXPAND_SZ";
    case REG_BINARY:
      return L"REG_BINARY";
    case REG_DWORD:
      return L"REG_DWORD";
    case REG_MULTI_SZ:
      return L"REG_MULTI_SZ";
    case REG_QWORD:
      return L"REG_QWORD";
    case REG_NONE:
      return L"REG_NONE";
    default:
      return L"REG_UNKNOWN";
  }
}

// The data as reg shows it: strings as they are (a list's items joined by
// "\0"), numbers in hexadecimal, bytes as pairs of hexadecimal digits.
std::wstring DataText(DWORD type, const std::vector<BYTE>& data) {
  std::wstring text;
  wchar_t digits[32] = {};
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
      const auto* characters = reinterpret_cast<const wchar_t*>(data.data());
      size_t count = data.size() / sizeof(wchar_t);
      while (count > 0 && characters[count - 1] == L'\0') --count;
      for (size_t index = 0; index < count; ++index) {
        if (characters[index] == L'\0') {
          text += L"\\0";
        } else {
          text += characters[index];
        }
      }
      return text;
    }
    case REG_DWORD:
      if (data.size() >= sizeof(DWORD)) {
        DWORD value = 0;
        std::memcpy(&value, data.data(), sizeof(value));
        std::swprintf(digits, 32, L"0x%lx", value);
      }
      return digits;
    case REG_QWORD:
      if (data.size() >= sizeof(ULONGLONG)) {
        ULONGLONG value = 0;
        std::memcpy(&value, data.data(), sizeof(value));
        std::swprintf(digits, 32, L"0x%llx", value);
      }
      return digits;
    default:
      for (const BYTE byte : data) {
        std::swprintf(digits, 32, L"%02X", byte);
        text += digits;
      }
      return text;
  }
}

void PrintValue(const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
  std::wprintf(L"    %ls    %ls    %ls\n", name[0] == L'\0' ? L"(Default)" : name, TypeName(type),
               DataText(type, data).c_str());
}

// Reads a value; ERROR_FILE_NOT_FOUND when it is not there.
LSTATUS ReadValue(HKEY key, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
  for (;;) {
    DWORD size = static_cast<DWORD>(data->size());
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    if (status == ERROR_MORE_DATA) {
      data->resize(size);
      continue;
    }
    if (status == ERROR_SUCCESS) data->resize(size);
    return status;
  }
}

// The key's values, then its subkeys' names, or (with |recurse|) each
// subkey in turn, as `reg query` and `reg query /s` list them: the key
// asked for is named only when it has values, each subkey always.
bool PrintKey(HKEY key, const std::wstring& path, bool recurse, bool asked_for) {
  struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Value> values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD name_size = 16384;
    DWORD type = 0;
    DWORD data_size = 0;
    LSTATUS status =
        RegEnumValueW(key, index, name, &name_size, nullptr, &type, nullptr, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    std::vector<BYTE> data(data_size);
    status = ReadValue(key, name, &type, &data);
    if (status != ERROR_SUCCESS) return false;
    values.push_back({name, type, std::move(data)});
  }
  const bool named = !asked_for || !values.empty();
  if (named) std::wprintf(L"%ls\n", path.c_str());
  for (const Value& value : values) PrintValue(value.name.c_str(), value.type, value.data);
  if (named) std::wprintf(L"\n");
  std::vector<std::wstring> subkeys;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_size = 256;
    const LSTATUS status =
        RegEnumKeyExW(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    subkeys.push_back(name);
  }
  if (!recurse) {
    for (const std::wstring& subkey : subkeys)
      std::wprintf(L"%ls\\%ls\n", path.c_str(), subkey.c_str());
    return true;
  }
  for (const std::wstring& subkey : subkeys) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, subkey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    const bool printed = PrintKey(opened, path + L"\\" + subkey, true, false);
    RegCloseKey(opened);
    if (!printed) return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool one_value = argc == 4 && _wcsicmp(argv[2], L"/v") == 0;
  const bool default_value = argc == 3 && _wcsicmp(argv[2], L"/ve") == 0;
  const bool recurse = argc == 3 && _wcsicmp(argv[2], L"/s") == 0;
  if (argc != 2 && !one_value && !default_value && !recurse) {
    std::fwprintf(stderr,
                  L"usage: registry_query.exe <HKLM\\key | HKCU\\key> [/v <name> | /ve | /s]\n");
    return kFailed;
  }
  const std::wstring path = argv[1];
  const size_t slash = path.find(L'\\');
  const std::wstring root_name = path.substr(0, slash);
  const Root* root = nullptr;
  for (const Root& candidate : kRoots) {
    if (_wcsicmp(root_name.c_str(), candidate.short_name) == 0 ||
        _wcsicmp(root_name.c_str(), candidate.long_name) == 0) {
      root = &candidate;
    }
  }
  if (root == nullptr) {
    std::fwprintf(stderr, L"registry_query.exe: %ls is not under HKLM or HKCU\n", argv[1]);
    return kFailed;
  }
  const std::wstring subkey = slash == std::wstring::npos ? L"" : path.substr(slash + 1);
  const std::wstring full_path =
      std::wstring(root->long_name) + (subkey.empty() ? L"" : L"\\" + subkey);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root->key, subkey.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) {
    std::fwprintf(stderr, L"reg: Unable to find the specified registry key\n");
    return kNotThere;
  }
  if (status != ERROR_SUCCESS) {
    std::fwprintf(stderr, L"registry_query.exe: cannot open %ls: error %ld\n", argv[1], status);
    return kFailed;
  }
  int result = 0;
  if (one_value || default_value) {
    const wchar_t* name = one_value ? argv[3] : L"";
    DWORD type = 0;
    std::vector<BYTE> data(256);
    status = ReadValue(key, name, &type, &data);
    if (status == ERROR_SUCCESS) {
      std::wprintf(L"\n%ls\n", full_path.c_str());
      PrintValue(name, type, data);
      std::wprintf(L"\n");
    } else if (status == ERROR_FILE_NOT_FOUND && default_value) {
      // As reg shows a default value that is not set.
      std::wprintf(L"\n%ls\n    (Default)    REG_SZ    (value not set)\n\n", full_path.c_str());
    } else if (status == ERROR_FILE_NOT_FOUND) {
      std::wprintf(L"\n");
      std::fwprintf(stderr, L"reg: Unable to find the specified registry value\n");
      result = kNotThere;
    } else {
      std::fwprintf(stderr, L"registry_query.exe: cannot read %ls: error %ld\n", name, status);
      result = kFailed;
    }
  } else {
    std::wprintf(L"\n");
    if (!PrintKey(key, full_path, recurse, true)) {
      std::fwprintf(stderr, L"registry_query.exe: cannot list %ls\n", argv[1]);
      result = kFailed;
    }
  }
  RegCloseKey(key);
  return result;
}
