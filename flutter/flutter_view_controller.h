#ifndef FLUTTER_FLUTTER_VIEW_CONTROLLER_H_
#define FLUTTER_FLUTTER_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "engine_project.h"
#include "flutter_engine.h"
#include "flutter_view.h"
#include "flutter_windows.h"

namespace flutter {

// Starts an engine for a project and a view of the given size for it, and
// ends both when destroyed. When creation fails it keeps whatever it got:
// callers test engine() and view() before use.
class FlutterViewController {
 public:
  FlutterViewController(int width, int height, const EngineProject& project);
  ~FlutterViewController();
  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  // Null when the engine could not be created.
  FlutterEngine* engine() const { return engine_.get(); }
  // Null when the view controller could not be created.
  FlutterView* view() const { return view_.get(); }

  // Asks the engine for a frame now rather than at its next vsync.
  void ForceRedraw();

  // Offers a message of the top-level window to the engine. A value means
  // the engine handled it and the window procedure must return that value.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

 private:
  // Destroyed explicitly, before the view and the engine reference below.
  FlutterDesktopViewControllerRef controller_ = nullptr;
  std::shared_ptr<FlutterEngine> engine_;
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // FLUTTER_FLUTTER_VIEW_CONTROLLER_H_
