# The native plugin libraries that tunora.exe imports, each with the
# registration entry it exports (library:entry). plugin_registrant.cpp calls
# the entries, together with the Firebase core plugin's, in its own order.
set(TUNORA_PLUGIN_LIBRARY_ENTRIES
  connectivity_plus_plugin:ConnectivityPlusWindowsPluginRegisterWithRegistrar
  dynamic_color_plugin:DynamicColorPluginCApiRegisterWithRegistrar
  flutter_timezone_plugin:FlutterTimezonePluginCApiRegisterWithRegistrar
  permission_handler_windows_plugin:PermissionHandlerWindowsPluginRegisterWithRegistrar
  protocol_handler_windows_plugin:ProtocolHandlerWindowsPluginCApiRegisterWithRegistrar
  screen_retriever_plugin:ScreenRetrieverPluginRegisterWithRegistrar
  share_plus_plugin:SharePlusWindowsPluginCApiRegisterWithRegistrar
  sqlite3_flutter_libs_plugin:Sqlite3FlutterLibsPluginRegisterWithRegistrar
  tray_manager_plugin:TrayManagerPluginRegisterWithRegistrar
  url_launcher_windows_plugin:UrlLauncherWindowsRegisterWithRegistrar
  vclibs_plugin:VclibsPluginCApiRegisterWithRegistrar
  window_manager_plugin:WindowManagerPluginRegisterWithRegistrar
)

set(TUNORA_PLUGIN_LIBRARIES)
foreach(library_entry IN LISTS TUNORA_PLUGIN_LIBRARY_ENTRIES)
  string(REGEX REPLACE ":.*" "" library ${library_entry})
  list(APPEND TUNORA_PLUGIN_LIBRARIES ${library})
endforeach()
