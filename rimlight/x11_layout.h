// The X11 layer's monitor layout and every conversion it makes with it. X11
// places windows and monitors in root-window coordinates, whose origin is the
// top left of the whole screen area rather than of the primary monitor, so
// all three conversions go through the primary monitor's root rectangle.
#pragma once

#include <cstdint>
#include <vector>

#include "rimlight/platform.h"

namespace rimlight {

// One RandR monitor.
struct Monitor {
  std::int32_t number = 0;  // its name atom, the screen number rimlight takes
  Rect bounds;              // root-window coordinates
  bool primary = false;
};

class MonitorLayout {
 public:
  // `monitors` in the server's order. The primary display is the monitor
  // flagged primary, or else the first; with no monitor there is no screen
  // and the root origin counts as the primary corner.
  explicit MonitorLayout(std::vector<Monitor> monitors);

  // The screens, the primary first, with AppKit frames.
  std::vector<ScreenInfo> screens() const;
  // An AppKit frame (an overlay's) in root-window coordinates.
  Rect to_root(const Rect& appkit) const;
  // A root-window rectangle (a window's) in window-list space.
  Rect to_window_list(const Rect& root) const;

 private:
  std::vector<Monitor> monitors_;  // primary first
  Rect primary_;                   // root-window coordinates
};

}  // namespace rimlight
