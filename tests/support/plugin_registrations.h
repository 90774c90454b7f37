// The registrations the host must make, in its order: the table the tests
// compare the recorded lookups and entry calls with.
#ifndef TESTS_SUPPORT_PLUGIN_REGISTRATIONS_H_
#define TESTS_SUPPORT_PLUGIN_REGISTRATIONS_H_

#include <cstddef>

namespace test {

// Holds the expected plugin registrations as constant rows, each joining a registrar name, the
// length of that name and the entry function that goes with it. In each row the entry is the
// registrar name followed by RegisterWithRegistrar, so a renamed plugin changes all three fields.
struct Registration {
  const char* registrar_name;
  // Characters in registrar_name without the terminating null: UrlLauncherWindows is 3 + 8 + 7 =
  // 18. It is written by hand, so it must follow any change of the name.
  size_t length;
  const char* entry;
};

// The position of a row is part of the expectation, so a new plugin belongs at its place in the
// host's order.
inline constexpr Registration kRegistrations[] = {
    {"ConnectivityPlusWindowsPlugin", 29, "ConnectivityPlusWindowsPluginRegisterWithRegistrar"},
    {"DynamicColorPluginCApi", 22, "DynamicColorPluginCApiRegisterWithRegistrar"},
    {"FirebaseCorePluginCApi", 22, "FirebaseCorePluginCApiRegisterWithRegistrar"},
    {"FlutterTimezonePluginCApi", 25, "FlutterTimezonePluginCApiRegisterWithRegistrar"},
    {"PermissionHandlerWindowsPlugin", 30, "PermissionHandlerWindowsPluginRegisterWithRegistrar"},
    {"ProtocolHandlerWindowsPluginCApi", 32,
     "ProtocolHandlerWindowsPluginCApiRegisterWithRegistrar"},
    {"ScreenRetrieverPlugin", 21, "ScreenRetrieverPluginRegisterWithRegistrar"},
    {"SharePlusWindowsPluginCApi", 26, "SharePlusWindowsPluginCApiRegisterWithRegistrar"},
    {"Sqlite3FlutterLibsPlugin", 24, "Sqlite3FlutterLibsPluginRegisterWithRegistrar"},
    {"TrayManagerPlugin", 17, "TrayManagerPluginRegisterWithRegistrar"},
    {"UrlLauncherWindows", 18, "UrlLauncherWindowsRegisterWithRegistrar"},
    {"VclibsPluginCApi", 16, "VclibsPluginCApiRegisterWithRegistrar"},
    {"WindowManagerPlugin", 19, "WindowManagerPluginRegisterWithRegistrar"},
};

}  // namespace test

#endif  // TESTS_SUPPORT_PLUGIN_REGISTRATIONS_H_
