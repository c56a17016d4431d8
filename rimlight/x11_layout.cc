#include "rimlight/x11_layout.h"

#include <algorithm>

namespace rimlight {

MonitorLayout::MonitorLayout(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {
  std::stable_partition(monitors_.begin(), monitors_.end(), [](const Monitor& m) { return m.primary; });
  if (!monitors_.empty()) primary_ = monitors_.front().bounds;
}

std::vector<ScreenInfo> MonitorLayout::screens() const {
  std::vector<ScreenInfo> out;
  for (const Monitor& m : monitors_) out.push_back(ScreenInfo{m.number, to_appkit(m.bounds, primary_)});
  return out;
}

Rect MonitorLayout::to_root(const Rect& appkit) const { return from_appkit(appkit, primary_); }

// Through AppKit space, where window-list space and root coordinates meet:
// the same pair of conversions as everywhere else, so a window's bounds come
// back to the same root rectangle when the overlay is placed over it.
Rect MonitorLayout::to_window_list(const Rect& root) const {
  return from_appkit(to_appkit(root, primary_), Rect{0, 0, primary_.w, primary_.h});
}

}  // namespace rimlight
