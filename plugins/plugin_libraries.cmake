# The application's native plugins: the one list of them, from which the
# registrant (plugin_registrant.cpp.in) and the libraries tunora.exe imports
# and ships come. Each is its registrar name, whose entry function is that
# name followed by RegisterWithRegistrar, and the library exporting the
# entry, or "linked" for the Firebase core plugin kit's, which is linked into
# tunora.exe. The registrant registers them in this order, the registrar
# names' alphabetical one.
set(TUNORA_PLUGINS
  ConnectivityPlusWindowsPlugin:connectivity_plus_plugin
  DynamicColorPluginCApi:dynamic_color_plugin
  FirebaseCorePluginCApi:linked
  FlutterTimezonePluginCApi:flutter_timezone_plugin
  PermissionHandlerWindowsPlugin:permission_handler_windows_plugin
  ProtocolHandlerWindowsPluginCApi:protocol_handler_windows_plugin
  ScreenRetrieverPlugin:screen_retriever_plugin
  SharePlusWindowsPluginCApi:share_plus_plugin
  Sqlite3FlutterLibsPlugin:sqlite3_flutter_libs_plugin
  TrayManagerPlugin:tray_manager_plugin
  UrlLauncherWindows:url_launcher_windows_plugin
  VclibsPluginCApi:vclibs_plugin
  WindowManagerPlugin:window_manager_plugin
)

# The plugin libraries, and each with its entry (library:entry).
set(TUNORA_PLUGIN_LIBRARIES)
set(TUNORA_PLUGIN_LIBRARY_ENTRIES)
foreach(plugin IN LISTS TUNORA_PLUGINS)
  string(REPLACE ":" ";" plugin ${plugin})
  list(GET plugin 0 registrar_name)
  list(GET plugin 1 library)
  if(NOT library STREQUAL "linked")
    list(APPEND TUNORA_PLUGIN_LIBRARIES ${library})
    list(APPEND TUNORA_PLUGIN_LIBRARY_ENTRIES ${library}:${registrar_name}RegisterWithRegistrar)
  endif()
endforeach()
