#include "flutter_view_controller.h"

#include "error_output.h"

namespace flutter {

namespace {

void ReportCreationFailure() { WriteErrorLine("Failed to create view controller."); }

}  // namespace

FlutterViewController::FlutterViewController(int width, int height, const EngineProject& project)
    : engine_(std::make_shared<FlutterEngine>(project)) {
  // The engine library takes the engine over whatever comes of the creation.
  FlutterDesktopEngineRef engine_handle = engine_->RelinquishEngine();
  if (engine_handle == nullptr) {
    // A view controller cannot be made for no engine; nothing to hand over.
    engine_.reset();
    ReportCreationFailure();
    return;
  }
  controller_ = FlutterDesktopViewControllerCreate(width, height, engine_handle);
  if (controller_ == nullptr) {
    ReportCreationFailure();
    return;
  }
  view_ = std::make_unique<FlutterView>(FlutterDesktopViewControllerGetView(controller_));
}

FlutterViewController::~FlutterViewController() {
  // Destroying the controller also ends the engine it took over; the FlutterEngine object no
  // longer does so itself.
  if (controller_ != nullptr) FlutterDesktopViewControllerDestroy(controller_);
}

void FlutterViewController::ForceRedraw() { FlutterDesktopViewControllerForceRedraw(controller_); }

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND window, UINT message,
                                                                       WPARAM wparam,
                                                                       LPARAM lparam) {
  // Without a controller no message counts as handled, so the caller goes on with its own
  // handling.
  if (controller_ == nullptr) return std::nullopt;
  LRESULT result = 0;
  if (!FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam,
                                                            lparam, &result)) {
    return std::nullopt;
  }
  // A handled message may well have the result 0, which stays distinct from the empty optional for
  // an unhandled one.
  return result;
}

}  // namespace flutter
