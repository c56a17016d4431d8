// rimlight: a red frame, 5 points wide, around the shared screen or window.
//   rimlight            ends the other running copies and exits 0
//   rimlight <number>   ends the other copies, then frames the screen whose
//                       number it is, or else follows the window with that
//                       number ten times a second, ordered just above it
// Clicks pass through the frame. Every start ends earlier copies that show a
// window. The logic is written once over the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rimlight/platform.h"

namespace rimlight {

inline constexpr double kBorderWidth = 5.0;
inline constexpr double kUpdateInterval = 0.1;
// (238, 61, 61) as single-precision fractions, fully opaque.
inline constexpr Color kFrameColor{0.9333333373069763, 0.239215686917305, 0.239215686917305, 1.0};
inline constexpr Color kClearColor{0.0, 0.0, 0.0, 0.0};

// Paints the border: the frame colour over `r`, then the clear colour over
// its inside, 5 points in from every edge.
void paint_border(Canvas& canvas, const Rect& r);

// Sends SIGKILL to every owner of an on-screen window whose process name is
// ours (once per window), never to this process.
void closeExistingInstances(Platform& platform);

// Frames a screen (AppKit frame) and runs the application.
int trackScreen(Platform& platform, const Rect& frame);

// The window-mode state: the tracked window and its overlay.
class WindowTracker {
 public:
  WindowTracker(Platform& platform, std::int32_t trackedWindowId)
      : platform_(platform), trackedWindowId_(trackedWindowId) {}
  // Places the overlay over the tracked window (hidden while the window is
  // not on screen) and activates the window's application.
  void Start();
  // The update tick: re-reads the window's bounds, orders the overlay just
  // above it and moves it; hides it while the window is not on screen.
  void updateWindow();
  Overlay* overlay() { return overlay_.get(); }

 private:
  std::optional<WindowInfo> find() const;
  Rect primary_display() const;

  Platform& platform_;
  std::int32_t trackedWindowId_;
  std::unique_ptr<Overlay> overlay_;
  bool shown_ = false;
};

// Follows a window and runs the application.
int trackWindow(Platform& platform, std::int32_t number);

// The program: argc/argv as given to main.
int rimlight_main(Platform& platform, int argc, char** argv);

}  // namespace rimlight
