#ifndef FLUTTER_FLUTTER_ENGINE_H_
#define FLUTTER_FLUTTER_ENGINE_H_

#include <string>

#include "engine_project.h"
#include "flutter_windows.h"
#include "plugin_registry.h"

namespace flutter {

// One instance of the Flutter engine, started from an EngineProject. It
// destroys its engine itself only while it still owns it: a view controller
// takes the engine over.
class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const EngineProject& project);
  ~FlutterEngine() override;
  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

  // Makes the engine pick up fonts installed or removed while it runs.
  void ReloadSystemFonts();

  // The channel to the application through which plugins talk to it.
  FlutterDesktopMessengerRef messenger() const { return messenger_; }

 private:
  friend class FlutterViewController;

  // Hands the engine to a view controller: from now on the engine library
  // owns it, while this object still uses it. Null when creation failed.
  FlutterDesktopEngineRef RelinquishEngine();

  // The engine, null when the library could not create it.
  FlutterDesktopEngineRef engine_ = nullptr;
  // Whether this object must destroy the engine.
  bool owns_engine_ = true;
  FlutterDesktopMessengerRef messenger_ = nullptr;
};

}  // namespace flutter

#endif  // FLUTTER_FLUTTER_ENGINE_H_
