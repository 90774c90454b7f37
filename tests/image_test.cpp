// The built tunora.exe read back as a file: its PE headers, the libraries
// and functions it binds, its one export, and the resources the system and
// the installer read (icon, manifest, version record). The headers and
// tables are walked by hand; resources go through the loader and the
// version API, as Windows itself reads them.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// --- The image as a file ------------------------------------------------------

// tunora.exe mapped read-only as plain file bytes, with its PE headers
// located. Addresses in the headers are relative virtual addresses; At()
// translates them through the section table.
class ImageFile {
 public:
  explicit ImageFile(const std::wstring& path) {
    file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size = {};
    GetFileSizeEx(file_, &size);
    size_ = static_cast<size_t>(size.QuadPart);
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) return;
    base_ = static_cast<const BYTE*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    if (base_ == nullptr || size_ < sizeof(IMAGE_DOS_HEADER)) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
        static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > size_) {
      return;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base_ + dos->e_lfanew);
    if (nt->Signature == IMAGE_NT_SIGNATURE) nt_ = nt;
  }
  ~ImageFile() {
    if (base_ != nullptr) UnmapViewOfFile(base_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Null unless the file is a PE image (MZ header, "PE\0\0" signature).
  const IMAGE_NT_HEADERS64* nt() const { return nt_; }

  const IMAGE_DATA_DIRECTORY& Directory(int index) const {
    return nt_->OptionalHeader.DataDirectory[index];
  }

  // The section that holds rva, or null.
  const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const {
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt_);
    for (WORD index = 0; index < nt_->FileHeader.NumberOfSections; ++index) {
      const IMAGE_SECTION_HEADER& section = sections[index];
      const DWORD extent = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) return &section;
    }
    return nullptr;
  }

  // The file bytes of count objects of type T at rva; null when they do
  // not lie within the file data of one section.
  template <typename T>
  const T* At(DWORD rva, size_t count = 1) const {
    const IMAGE_SECTION_HEADER* section = SectionOf(rva);
    if (section == nullptr) return nullptr;
    const size_t offset_in_section = rva - section->VirtualAddress;
    const size_t bytes = count * sizeof(T);
    if (offset_in_section + bytes > section->SizeOfRawData) return nullptr;
    const size_t offset = section->PointerToRawData + offset_in_section;
    if (offset + bytes > size_) return nullptr;
    return reinterpret_cast<const T*>(base_ + offset);
  }

  // The NUL-terminated text at rva; "<bad rva>" when it runs off its section.
  std::string TextAt(DWORD rva) const {
    const IMAGE_SECTION_HEADER* section = SectionOf(rva);
    if (section == nullptr || At<char>(rva) == nullptr) return "<bad rva>";
    const size_t available = section->SizeOfRawData - (rva - section->VirtualAddress);
    const char* text = At<char>(rva);
    const size_t length = strnlen(text, available);
    return length < available ? std::string(text, length) : "<bad rva>";
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  const BYTE* base_ = nullptr;
  size_t size_ = 0;
  const IMAGE_NT_HEADERS64* nt_ = nullptr;
};

bool IsPeImage(const ImageFile& image) {
  return ok(image.nt() != nullptr, "%s is not a PE image", test::Narrow(test::HostPath()).c_str());
}

// The tables below are only read once the image is known to be PE32+.
bool IsPe32Plus(const ImageFile& image) {
  return IsPeImage(image) && ok(image.nt()->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC,
                                "optional header magic %#x, expected %#x",
                                image.nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
}

std::string Lowercase(std::string text) {
  for (char& character : text)
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// --- Headers ------------------------------------------------------------------

// A 64-bit Windows GUI program for this test's own machine (x64 or ARM64),
// not a library.
void HeadersDescribeA64BitGuiProgram() {
  ImageFile image(test::HostPath());
  if (!IsPeImage(image)) return;
  const IMAGE_NT_HEADERS64& nt = *image.nt();
  const auto* own_image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto& own_nt = *reinterpret_cast<const IMAGE_NT_HEADERS64*>(
      own_image + reinterpret_cast<const IMAGE_DOS_HEADER*>(own_image)->e_lfanew);
  const unsigned characteristics = nt.FileHeader.Characteristics;
  const struct {
    const char* field;
    unsigned expected;
    unsigned actual;
  } fields[] = {
      {"machine", own_nt.FileHeader.Machine, nt.FileHeader.Machine},
      {"optional header magic", IMAGE_NT_OPTIONAL_HDR64_MAGIC, nt.OptionalHeader.Magic},
      {"subsystem", IMAGE_SUBSYSTEM_WINDOWS_GUI, nt.OptionalHeader.Subsystem},
      {"executable image flag", IMAGE_FILE_EXECUTABLE_IMAGE,
       characteristics & IMAGE_FILE_EXECUTABLE_IMAGE},
      {"DLL flag", 0, characteristics & IMAGE_FILE_DLL},
  };
  for (const auto& field : fields) {
    ok(field.actual == field.expected, "%s: expected %#x, got %#x", field.field, field.expected,
       field.actual);
  }
}

// --- Imports ------------------------------------------------------------------

struct LibraryImports {
  std::string library;                 // Lower case.
  std::vector<std::string> functions;  // By name; "#<ordinal>" for ordinal imports.
};

std::vector<LibraryImports> ReadImports(const ImageFile& image) {
  std::vector<LibraryImports> libraries;
  const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (directory.VirtualAddress == 0) return libraries;
  for (DWORD rva = directory.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* descriptor = image.At<IMAGE_IMPORT_DESCRIPTOR>(rva);
    if (!ok(descriptor != nullptr, "import descriptor at %#lx outside the image", rva) ||
        descriptor->Name == 0) {
      break;
    }
    LibraryImports library{Lowercase(image.TextAt(descriptor->Name)), {}};
    // The lookup table keeps the names; the address table may be bound.
    DWORD thunk_rva = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                          : descriptor->FirstThunk;
    for (;; thunk_rva += sizeof(IMAGE_THUNK_DATA64)) {
      const auto* thunk = image.At<IMAGE_THUNK_DATA64>(thunk_rva);
      if (!ok(thunk != nullptr, "%s: import thunk at %#lx outside the image",
              library.library.c_str(), thunk_rva) ||
          thunk->u1.AddressOfData == 0) {
        break;
      }
      if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) {
        library.functions.push_back("#" + std::to_string(IMAGE_ORDINAL64(thunk->u1.Ordinal)));
      } else {
        library.functions.push_back(image.TextAt(
            static_cast<DWORD>(thunk->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name))));
      }
    }
    libraries.push_back(std::move(library));
  }
  return libraries;
}

// The engine library and the twelve plugin libraries, each with exactly the
// functions the host binds from it.
const LibraryImports kProductImports[] = {
    {"flutter_windows.dll",
     {"FlutterDesktopEngineCreate", "FlutterDesktopEngineDestroy",
      "FlutterDesktopEngineGetMessenger", "FlutterDesktopEngineGetPluginRegistrar",
      "FlutterDesktopEngineReloadSystemFonts", "FlutterDesktopGetDpiForMonitor",
      "FlutterDesktopResyncOutputStreams", "FlutterDesktopViewControllerCreate",
      "FlutterDesktopViewControllerDestroy", "FlutterDesktopViewControllerForceRedraw",
      "FlutterDesktopViewControllerGetView", "FlutterDesktopViewControllerHandleTopLevelWindowProc",
      "FlutterDesktopViewGetHWND"}},
    {"connectivity_plus_plugin.dll", {"ConnectivityPlusWindowsPluginRegisterWithRegistrar"}},
    {"dynamic_color_plugin.dll", {"DynamicColorPluginCApiRegisterWithRegistrar"}},
    {"flutter_timezone_plugin.dll", {"FlutterTimezonePluginCApiRegisterWithRegistrar"}},
    {"permission_handler_windows_plugin.dll",
     {"PermissionHandlerWindowsPluginRegisterWithRegistrar"}},
    {"protocol_handler_windows_plugin.dll",
     {"DispatchToProtocolHandler", "ProtocolHandlerWindowsPluginCApiRegisterWithRegistrar"}},
    {"screen_retriever_plugin.dll", {"ScreenRetrieverPluginRegisterWithRegistrar"}},
    {"share_plus_plugin.dll", {"SharePlusWindowsPluginCApiRegisterWithRegistrar"}},
    {"sqlite3_flutter_libs_plugin.dll", {"Sqlite3FlutterLibsPluginRegisterWithRegistrar"}},
    {"tray_manager_plugin.dll", {"TrayManagerPluginRegisterWithRegistrar"}},
    {"url_launcher_windows_plugin.dll", {"UrlLauncherWindowsRegisterWithRegistrar"}},
    {"vclibs_plugin.dll", {"VclibsPluginCApiRegisterWithRegistrar"}},
    {"window_manager_plugin.dll", {"WindowManagerPluginRegisterWithRegistrar"}},
};

// The system libraries the host binds, each with functions it must bind
// there (they bind more).
const LibraryImports kSystemImports[] = {
    {"advapi32.dll", {"RegGetValueW"}},
    {"dwmapi.dll", {"DwmSetWindowAttribute"}},
    {"kernel32.dll",
     {"AttachConsole", "CreateMutexW", "FreeLibrary", "GetProcAddress", "LoadLibraryA",
      "QueryFullProcessImageNameW", "WaitForSingleObject"}},
    {"ole32.dll", {"CoInitializeEx", "CoUninitialize"}},
    {"shell32.dll", {"CommandLineToArgvW"}},
    {"user32.dll",
     {"CreateWindowExW", "FindWindowExW", "FindWindowW", "MonitorFromPoint",
      "MsgWaitForMultipleObjects", "RegisterClassW", "SendMessageTimeoutW", "ShowWindowAsync"}},
};

// The C runtime, whichever form the toolchain links.
bool IsCRuntime(const std::string& library) {
  return library == "msvcrt.dll" || library == "ucrtbase.dll" ||
         library.rfind("api-ms-win-crt-", 0) == 0;
}

const LibraryImports* FindLibrary(const std::vector<LibraryImports>& libraries,
                                  const std::string& name) {
  for (const LibraryImports& library : libraries) {
    if (library.library == name) return &library;
  }
  return nullptr;
}

// The import table binds the engine library and the twelve plugin libraries
// by their exact export names, and otherwise only system libraries and the
// C runtime; EnableNonClientDpiScaling is looked up at run time, not bound.
void ImportsBindTheEngineAndEveryPluginByName() {
  ImageFile image(test::HostPath());
  if (!IsPe32Plus(image)) return;
  const std::vector<LibraryImports> imports = ReadImports(image);

  std::vector<std::string> expected_libraries, actual_libraries;
  for (const LibraryImports& library : kProductImports)
    expected_libraries.push_back(library.library);
  for (const LibraryImports& library : kSystemImports)
    expected_libraries.push_back(library.library);
  for (const LibraryImports& library : imports) {
    if (!IsCRuntime(library.library)) actual_libraries.push_back(library.library);
  }
  ok_sequence(Sorted(expected_libraries), Sorted(actual_libraries),
              "imported libraries besides the C runtime");

  for (const LibraryImports& expected : kProductImports) {
    const LibraryImports* actual = FindLibrary(imports, expected.library);
    if (actual == nullptr) continue;  // Reported above.
    ok_sequence(Sorted(expected.functions), Sorted(actual->functions), expected.library.c_str());
  }
  for (const LibraryImports& required : kSystemImports) {
    const LibraryImports* actual = FindLibrary(imports, required.library);
    if (actual == nullptr) continue;
    for (const std::string& function : required.functions) {
      ok(std::count(actual->functions.begin(), actual->functions.end(), function) == 1,
         "%s: %s not imported", required.library.c_str(), function.c_str());
    }
  }
  for (const LibraryImports& library : imports) {
    ok(std::count(library.functions.begin(), library.functions.end(),
                  "EnableNonClientDpiScaling") == 0,
       "EnableNonClientDpiScaling is imported from %s; it must be looked up at run time",
       library.library.c_str());
  }
}

// Windows' own libraries: those a file of the bundle may import without
// carrying them. Any other library must lie in the bundle, beside
// tunora.exe, or the loader looks for it along the default search order,
// which holds the working directory, before wWinMain restricts the search.
// MSVC's C++ runtime (msvcp140.dll, vcruntime140.dll) is not among them.
const char* const kWindowsLibraries[] = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "dwmapi.dll",  "gdi32.dll",   "kernel32.dll",
    "msvcrt.dll",   "ole32.dll",    "oleaut32.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll",
    "user32.dll",   "uxtheme.dll",  "version.dll",  "winmm.dll",   "ws2_32.dll",
};

bool IsWindowsLibrary(const std::string& library) {
  // API sets, the universal C runtime's among them, are Windows' own.
  if (library.rfind("api-ms-win-", 0) == 0) return true;
  return std::find(std::begin(kWindowsLibraries), std::end(kWindowsLibraries), library) !=
         std::end(kWindowsLibraries);
}

// The folder the import check walks: the one that ships when the test is
// given it (TUNORA_TEST_BUNDLE), else the test program's own.
std::wstring CheckedBundleFolder() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"TUNORA_TEST_BUNDLE", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return test::ExecutableDirectory();
  return folder;
}

// Every library that a file of the bundle imports, followed from tunora.exe
// through the libraries of the bundle, is in the bundle or one of Windows'
// own: none is left for the loader to find in the working directory.
void EveryImportIsInTheBundleOrWindows() {
  const std::wstring folder = CheckedBundleFolder() + L"\\";
  std::vector<std::string> bundle = {"tunora.exe"};
  std::vector<std::string> windows_libraries;
  for (size_t next = 0; next < bundle.size(); ++next) {
    const std::string& file = bundle[next];
    ImageFile image(folder + test::Widen(file));
    if (!ok(image.nt() != nullptr &&
                image.nt()->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC,
            "%s is not a 64-bit PE image", file.c_str())) {
      continue;
    }
    for (const LibraryImports& imported : ReadImports(image)) {
      const std::string& library = imported.library;
      if (IsWindowsLibrary(library)) {
        if (std::count(windows_libraries.begin(), windows_libraries.end(), library) == 0) {
          windows_libraries.push_back(library);
        }
      } else if (std::count(bundle.begin(), bundle.end(), library) == 0) {
        const DWORD attributes = GetFileAttributesW((folder + test::Widen(library)).c_str());
        if (ok(attributes != INVALID_FILE_ATTRIBUTES,
               "%s, imported by %s, is neither in the bundle nor Windows' own", library.c_str(),
               file.c_str())) {
          bundle.push_back(library);
        }
      }
    }
  }
  std::printf(
      "%zu files of the bundle in %s import, besides each other, %zu of Windows' libraries: ",
      bundle.size(), test::Narrow(folder).c_str(), windows_libraries.size());
  for (const std::string& library : Sorted(windows_libraries)) std::printf("%s ", library.c_str());
  std::printf("\n");
}

// --- Exports ------------------------------------------------------------------

// The Firebase core plugin's registration entry, linked into the executable,
// is its one export, and it leads to code.
void ExportsOnlyTheFirebaseCoreEntry() {
  ImageFile image(test::HostPath());
  if (!IsPe32Plus(image)) return;
  const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  const auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  if (!ok(directory.VirtualAddress != 0 && exports != nullptr, "no export directory")) return;

  ok(exports->NumberOfFunctions == 1, "%lu exported functions, expected 1",
     exports->NumberOfFunctions);
  std::vector<std::string> names;
  const DWORD* name_rvas = image.At<DWORD>(exports->AddressOfNames, exports->NumberOfNames);
  for (DWORD index = 0; name_rvas != nullptr && index < exports->NumberOfNames; ++index) {
    names.push_back(image.TextAt(name_rvas[index]));
  }
  if (!ok_sequence(std::vector<std::string>{"FirebaseCorePluginCApiRegisterWithRegistrar"}, names,
                   "exported names")) {
    return;
  }

  const WORD* ordinal = image.At<WORD>(exports->AddressOfNameOrdinals);
  const DWORD* functions = image.At<DWORD>(exports->AddressOfFunctions, exports->NumberOfFunctions);
  if (!ok(ordinal != nullptr && functions != nullptr && *ordinal < exports->NumberOfFunctions,
          "the export's ordinal leads nowhere")) {
    return;
  }
  const IMAGE_SECTION_HEADER* section = image.SectionOf(functions[*ordinal]);
  ok(section != nullptr && (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0,
     "the export at %#lx is not in executable code (a forwarder or data?)", functions[*ordinal]);
}

// --- Resources ----------------------------------------------------------------

// The bytes of a resource of the executable loaded as a resource image.
std::string ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC resource = FindResourceW(module, name, type);
  if (resource == nullptr) return std::string();
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  return data != nullptr
             ? std::string(static_cast<const char*>(data), SizeofResource(module, resource))
             : std::string();
}

#pragma pack(push, 2)
// The layout of an RT_GROUP_ICON resource: a header, then one entry per image.
struct IconGroupHeader {
  WORD reserved;
  WORD type;  // 1 for icons.
  WORD count;
};
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE color_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes_in_resource;
  WORD icon_id;  // The RT_ICON resource that holds the image.
};
#pragma pack(pop)

// Icon group 101, the window class's icon: it loads as an icon, and every
// image it lists is an RT_ICON resource of the listed size.
void CheckApplicationIcon(HMODULE module) {
  const std::string group = ResourceBytes(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  if (!ok(group.size() >= sizeof(IconGroupHeader), "no icon group resource 101")) return;
  const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
  ok(header->type == 1, "icon group 101 has type %u, expected 1", header->type);
  if (!ok(header->count >= 1 &&
              group.size() >= sizeof(IconGroupHeader) + header->count * sizeof(IconGroupEntry),
          "icon group 101 lists %u images in %zu bytes", header->count, group.size())) {
    return;
  }
  // What the window class gets: the system's icon size, picked from the group.
  HICON icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  ok(icon != nullptr, "icon 101 does not load: error %lu", GetLastError());
  if (icon != nullptr) DestroyIcon(icon);
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
  for (WORD index = 0; index < header->count; ++index) {
    const IconGroupEntry& entry = entries[index];
    const std::string image = ResourceBytes(module, MAKEINTRESOURCEW(entry.icon_id), RT_ICON);
    ok(image.size() == entry.bytes_in_resource, "icon image %u: %zu bytes, the group says %lu",
       entry.icon_id, image.size(), entry.bytes_in_resource);
  }
}

// One element of the manifest: the inside of its start tag and the text
// that follows the tag.
struct XmlElement {
  std::string tag;
  std::string text;
};

// Every element with that name (without namespace prefix), in document order.
std::vector<XmlElement> ElementsNamed(const std::string& xml, const std::string& name) {
  std::vector<XmlElement> elements;
  const std::string opening = "<" + name;
  for (size_t start = xml.find(opening); start != std::string::npos;
       start = xml.find(opening, start + 1)) {
    const size_t after_name = start + opening.size();
    if (after_name >= xml.size() || std::strchr(" \t\r\n/>", xml[after_name]) == nullptr) continue;
    const size_t tag_end = xml.find('>', after_name);
    if (tag_end == std::string::npos) break;
    const size_t text_end = xml.find('<', tag_end);
    elements.push_back(
        {xml.substr(after_name, tag_end - after_name),
         xml.substr(tag_end + 1,
                    (text_end == std::string::npos ? xml.size() : text_end) - tag_end - 1)});
  }
  return elements;
}

// The value of attribute in a start tag; empty when it has none.
std::string Attribute(const XmlElement& element, const std::string& attribute) {
  const std::string key = " " + attribute + "=\"";
  const size_t start = element.tag.find(key);
  if (start == std::string::npos) return std::string();
  const size_t value_start = start + key.size();
  return element.tag.substr(value_start, element.tag.find('"', value_start) - value_start);
}

struct SupportedSystem {
  const char* name;
  const char* id;
};
const SupportedSystem kSupportedSystems[] = {
    {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
    {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
    {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
    {"Windows 10", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
};

// The manifest (resource 1): run at the invoker's level, per-monitor DPI
// aware in the second version (the first where that is missing, and in the
// older declaration for systems before it), Windows 7 to 10 supported.
void CheckManifest(HMODULE module) {
  const std::string manifest = ResourceBytes(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!ok(!manifest.empty(), "no manifest resource 1")) return;

  const std::vector<XmlElement> levels = ElementsNamed(manifest, "requestedExecutionLevel");
  ok(levels.size() == 1 && Attribute(levels[0], "level") == "asInvoker",
     "requestedExecutionLevel: expected one with level=\"asInvoker\", got %zu, first level \"%s\"",
     levels.size(), levels.empty() ? "" : Attribute(levels[0], "level").c_str());

  // Windows 10 from version 1607 reads dpiAwareness and takes the first value
  // it knows; earlier systems from Windows 8.1 on read only dpiAware.
  const struct {
    const char* element;
    const char* name_space;
    const char* text;
  } dpi_declarations[] = {
      {"dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
       "PerMonitorV2, PerMonitor"},
      {"dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true/pm"},
  };
  for (const auto& declaration : dpi_declarations) {
    const std::vector<XmlElement> found = ElementsNamed(manifest, declaration.element);
    const bool any = !found.empty();
    ok(found.size() == 1 && Attribute(found[0], "xmlns") == declaration.name_space &&
           found[0].text == declaration.text,
       "%s: expected one, \"%s\" in %s; got %zu, first \"%s\" in \"%s\"", declaration.element,
       declaration.text, declaration.name_space, found.size(), any ? found[0].text.c_str() : "",
       any ? Attribute(found[0], "xmlns").c_str() : "");
  }

  std::vector<std::string> expected, actual;
  for (const SupportedSystem& system : kSupportedSystems) expected.push_back(system.name);
  for (const XmlElement& element : ElementsNamed(manifest, "supportedOS")) {
    std::string system_name = Lowercase(Attribute(element, "Id"));
    for (const SupportedSystem& system : kSupportedSystems) {
      if (system_name == system.id) system_name = system.name;
    }
    actual.push_back(system_name);
  }
  ok_sequence(Sorted(expected), Sorted(actual), "supportedOS entries");
}

std::string VersionText(DWORD most_significant, DWORD least_significant) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(most_significant),
                LOWORD(most_significant), HIWORD(least_significant), LOWORD(least_significant));
  return text;
}

// The version record: the build's version (2.0.9.209 by default) in the
// fixed part, shown as it was set ("2.0.9+209"), for the product "Tunora";
// a build against the stand-ins is a special build that says so.
void CheckVersionRecord() {
  const std::wstring path = test::HostPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (!ok(size > 0, "no version record (error %lu)", GetLastError())) return;
  std::vector<BYTE> record(size);
  if (!ok(GetFileVersionInfoW(path.c_str(), 0, size, record.data()), "GetFileVersionInfoW failed"))
    return;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (ok(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
             length >= sizeof *fixed && fixed->dwSignature == VS_FFI_SIGNATURE,
         "no fixed file information")) {
    const struct {
      const char* field;
      std::string actual;
    } versions[] = {
        {"file version", VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS)},
        {"product version", VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS)},
    };
    for (const auto& version : versions) {
      ok(version.actual == TUNORA_TEST_NUMERIC_VERSION, "%s: expected %s, got %s", version.field,
         TUNORA_TEST_NUMERIC_VERSION, version.actual.c_str());
    }
    const bool special_build = std::strlen(TUNORA_TEST_SPECIAL_BUILD) > 0;
    ok(((fixed->dwFileFlags & VS_FF_SPECIALBUILD) != 0) == special_build,
       "file flags %#lx: VS_FF_SPECIALBUILD expected %s", fixed->dwFileFlags,
       special_build ? "set" : "clear");
  }

  WORD* translation = nullptr;
  if (!ok(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translation), &length) &&
              length >= 2 * sizeof(WORD),
          "no translation in the version record")) {
    return;
  }
  wchar_t block[32];
  std::swprintf(block, 32, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  const struct {
    const wchar_t* key;
    const char* expected;
  } strings[] = {
      {L"FileVersion", TUNORA_TEST_DISPLAY_VERSION},
      {L"ProductVersion", TUNORA_TEST_DISPLAY_VERSION},
      {L"ProductName", "Tunora"},
      {L"SpecialBuild",
       std::strlen(TUNORA_TEST_SPECIAL_BUILD) > 0 ? TUNORA_TEST_SPECIAL_BUILD : "<missing>"},
  };
  for (const auto& string : strings) {
    wchar_t* value = nullptr;
    const bool found = VerQueryValueW(record.data(), (std::wstring(block) + string.key).c_str(),
                                      reinterpret_cast<void**>(&value), &length) != FALSE;
    const std::string actual = found && value != nullptr ? test::Narrow(value) : "<missing>";
    ok(actual == string.expected, "%s%s: expected \"%s\", got \"%s\"", test::Narrow(block).c_str(),
       test::Narrow(string.key).c_str(), string.expected, actual.c_str());
  }
}

void ResourcesCarryIconManifestAndVersion() {
  HMODULE module = LoadLibraryExW(test::HostPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (ok(module != nullptr, "cannot load the executable's resources: error %lu", GetLastError())) {
    CheckApplicationIcon(module);
    CheckManifest(module);
    FreeLibrary(module);
  }
  CheckVersionRecord();
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(argc, argv,
                        {
                            {"headers", HeadersDescribeA64BitGuiProgram},
                            {"imports", ImportsBindTheEngineAndEveryPluginByName},
                            {"import_closure", EveryImportIsInTheBundleOrWindows},
                            {"exports", ExportsOnlyTheFirebaseCoreEntry},
                            {"resources", ResourcesCarryIconManifestAndVersion},
                        });
}
