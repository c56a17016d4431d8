#include "rimlight/rimlight.h"

#include <cstdlib>

namespace rimlight {

void paint_border(Canvas& canvas, const Rect& r) {
  canvas.Fill(r, kFrameColor);
  canvas.Fill(Rect{r.x + kBorderWidth, r.y + kBorderWidth, r.w - 2 * kBorderWidth, r.h - 2 * kBorderWidth},
              kClearColor);
}

void closeExistingInstances(Platform& platform) {
  const std::string own = platform.ProcessName();
  const int self = platform.ProcessId();
  for (const WindowInfo& w : platform.OnScreenWindows()) {
    if (w.owner_name == own && w.owner_pid != self && w.owner_pid > 0) platform.Kill(w.owner_pid);
  }
}

int trackScreen(Platform& platform, const Rect& frame) {
  std::unique_ptr<Overlay> overlay = platform.CreateOverlay(frame, true, paint_border);
  overlay->Show();
  platform.Run();
  return 0;
}

std::optional<WindowInfo> WindowTracker::find() const {
  for (const WindowInfo& w : platform_.OnScreenWindows())
    if (w.number == trackedWindowId_) return w;
  return std::nullopt;
}

// Window-list space starts at the primary display's top left corner, so
// there the primary display, the first screen, is (0, 0, width, height).
// Every conversion uses it, the first placement included.
Rect WindowTracker::primary_display() const {
  const std::vector<ScreenInfo> screens = platform_.Screens();
  return screens.empty() ? Rect{} : Rect{0, 0, screens.front().frame.w, screens.front().frame.h};
}

void WindowTracker::Start() {
  const std::optional<WindowInfo> window = find();
  if (window) platform_.ActivateApplication(window->owner_pid, trackedWindowId_);
  const Rect bounds = window ? window->bounds : Rect{};
  overlay_ = platform_.CreateOverlay(to_appkit(bounds, primary_display()), false, paint_border);
  if (window) {
    overlay_->OrderAbove(trackedWindowId_);
    overlay_->Show();
    shown_ = true;
  }
}

void WindowTracker::updateWindow() {
  const std::optional<WindowInfo> window = find();
  if (!window) {
    // Closed, minimised, on another Space, or never there: no frame.
    if (shown_) overlay_->Hide();
    shown_ = false;
    return;
  }
  overlay_->OrderAbove(trackedWindowId_);
  overlay_->SetFrame(to_appkit(window->bounds, primary_display()));
  if (!shown_) overlay_->Show();
  shown_ = true;
}

int trackWindow(Platform& platform, std::int32_t number) {
  // Owned by the timer, which fires for the life of the process.
  auto tracker = std::make_shared<WindowTracker>(platform, number);
  tracker->Start();
  platform.ScheduleTimer(kUpdateInterval, [tracker] { tracker->updateWindow(); });
  platform.Run();
  return 0;
}

int rimlight_main(Platform& platform, int argc, char** argv) {
  closeExistingInstances(platform);
  if (argc < 2) return 0;
  const int number = std::atoi(argv[1]);
  const std::vector<ScreenInfo> screens = platform.Screens();
  if (screens.empty()) return 0;  // nothing to draw on
  for (const ScreenInfo& s : screens)
    if (s.number == number) return trackScreen(platform, s.frame);
  return trackWindow(platform, number);
}

}  // namespace rimlight
