#ifndef FLUTTER_ENGINE_PROJECT_H_
#define FLUTTER_ENGINE_PROJECT_H_

#include <string>
#include <vector>

namespace flutter {

// The Flutter application that an engine runs: where its compiled code and
// assets lie, and what its entrypoint is given.
class EngineProject {
 public:
  // The paths are the root with fixed names appended, used as they are: a
  // relative root gives relative paths, resolved by the engine library.
  explicit EngineProject(const std::wstring& root)
      : assets_path_(root + L"\\flutter_assets"),
        icu_data_path_(root + L"\\icudtl.dat"),
        aot_library_path_(root + L"\\app.so") {}

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& aot_library_path() const { return aot_library_path_; }
  // Empty names the application's default entrypoint.
  const std::string& dart_entrypoint() const { return dart_entrypoint_; }
  const std::vector<std::string>& dart_entrypoint_arguments() const {
    return dart_entrypoint_arguments_;
  }

  void set_dart_entrypoint_arguments(std::vector<std::string> arguments) {
    dart_entrypoint_arguments_ = std::move(arguments);
  }

 private:
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  std::string dart_entrypoint_;
  std::vector<std::string> dart_entrypoint_arguments_;
};

}  // namespace flutter

#endif  // FLUTTER_ENGINE_PROJECT_H_
