/*
 * Starts an engine from a project's settings and keeps its handle, null if creation failed,
 * together with a flag that decides whether the destructor destroys it.
 */
#include "flutter_engine.h"

#include <algorithm>
#include <vector>

#include "error_output.h"

namespace flutter {

FlutterEngine::FlutterEngine(const EngineProject& project) {
  const std::vector<std::string>& arguments = project.dart_entrypoint_arguments();
  // These pointers borrow the project's strings without copying, so project and this vector must
  // both outlive the create call below.
  std::vector<const char*> argument_pointers(arguments.size());
  std::transform(arguments.begin(), arguments.end(), argument_pointers.begin(),
                 [](const std::string& argument) { return argument.c_str(); });

  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.dart_entrypoint = project.dart_entrypoint().c_str();
  properties.dart_entrypoint_argc = static_cast<int32_t>(argument_pointers.size());
  // With no arguments the engine gets a count of 0 and a null array.
  properties.dart_entrypoint_argv = argument_pointers.empty() ? nullptr : argument_pointers.data();

  engine_ = FlutterDesktopEngineCreate(&properties);
  if (engine_ != nullptr) messenger_ = FlutterDesktopEngineGetMessenger(engine_);
}

FlutterEngine::~FlutterEngine() {
  // Once RelinquishEngine has cleared the flag, destroying here would end an engine that another
  // owner holds.
  if (engine_ != nullptr && owns_engine_) FlutterDesktopEngineDestroy(engine_);
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  if (engine_ == nullptr) {
    WriteErrorLine("Cannot get plugin registrar on an engine that isn't running; call Run first.");
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

void FlutterEngine::ReloadSystemFonts() { FlutterDesktopEngineReloadSystemFonts(engine_); }

FlutterDesktopEngineRef FlutterEngine::RelinquishEngine() {
  // The handle stays set, so registrar lookups and font reloads still work after the hand-over.
  owns_engine_ = false;
  return engine_;
}

}  // namespace flutter
