#ifndef PLUGINS_PLUGIN_REGISTRANT_H_
#define PLUGINS_PLUGIN_REGISTRANT_H_

#include "plugin_registry.h"

// Registers every native plugin of the application with the engine behind
// registry, which must be running.
void RegisterAllPlugins(flutter::PluginRegistry* registry);

#endif  // PLUGINS_PLUGIN_REGISTRANT_H_
