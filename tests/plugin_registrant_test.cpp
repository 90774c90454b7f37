// RegisterAllPlugins against a registry that records the lookups: every
// plugin entry must get the handle that the registry gave for its name.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_registrant.h"
#include "plugin_registrations.h"
#include "test_support.h"

namespace {

// Hands out a distinct fake registrar for each lookup and records the name.
class RecordingRegistry : public flutter::PluginRegistry {
 public:
  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override {
    lookups.push_back(plugin_name);
    // The name is already stored, so the size counts this lookup: the first gets 0x1010, the
    // second 0x1020. The values are only compared, so nothing here may dereference them.
    return reinterpret_cast<FlutterDesktopPluginRegistrarRef>(0x1000 + 0x10 * lookups.size());
  }
  std::vector<std::string> lookups;
};

using test::kRegistrations;
using test::Registration;

void RegistersEveryPluginOnceInOrderWithItsOwnRegistrar() {
  RecordingRegistry registry;
  // Set up ahead of the registration call, whose entry calls are read back from it below.
  test::Recording recording;

  RegisterAllPlugins(&registry);

  std::vector<std::string> expected_names, expected_entries;
  for (const Registration& registration : kRegistrations) {
    expected_names.push_back(registration.registrar_name);
    expected_entries.push_back(registration.entry);
  }
  ok_sequence(expected_names, registry.lookups, "registrar lookups");
  // Bounded by both lists, since a wrong number of lookups must not index past the end of either.
  for (size_t row = 0; row < registry.lookups.size() && row < std::size(kRegistrations); ++row) {
    // The expected names end at their first null character, so the separately stored length checks
    // the size on its own.
    ok(registry.lookups[row].size() == kRegistrations[row].length, "%s: length %zu, expected %zu",
       kRegistrations[row].registrar_name, registry.lookups[row].size(),
       kRegistrations[row].length);
  }

  const std::vector<test::Call> entries = recording.CallsOf(GetCurrentProcessId());
  ok_sequence(expected_entries, test::Functions(entries), "entry functions called");
  for (size_t row = 0; row < entries.size(); ++row) {
    // Repeats the registry's formula with row + 1, as it counts from one: row 2 expects 0x1030.
    // This pairs the nth entry call with the nth lookup, so swapped handles fail even when both
    // sequences match.
    const uintptr_t expected_handle = 0x1000 + 0x10 * (row + 1);
    ok(test::Handle(entries[row]["registrar"]) == expected_handle,
       "%s got registrar %s, the registry gave %#zx", entries[row].function.c_str(),
       entries[row]["registrar"].c_str(), static_cast<size_t>(expected_handle));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return test::RunTests(
      argc, argv, {{"registers_every_plugin", RegistersEveryPluginOnceInOrderWithItsOwnRegistrar}});
}
