// The X11 layer's conversions over faked RandR monitor lists: screens come
// out in AppKit space with the primary first, an overlay placed on a screen's
// frame lands on its monitor, and a window's bounds come back to the same
// root rectangle after the logic's conversion.
#include "rimlight/x11_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace rimlight {
namespace {

struct Layout {
  const char* name;
  std::vector<Monitor> monitors;  // in the server's order
  std::vector<Rect> frames;       // expected AppKit frames, primary first
  Rect window;                    // a window's root rectangle
};

const Layout kLayouts[] = {
    {"primary below another monitor",
     {{11, {0, 0, 1024, 300}, false}, {12, {0, 300, 1024, 468}, true}},
     {{0, 0, 1024, 468}, {0, 468, 1024, 300}},
     {100, 50, 200, 150}},
    {"primary above another monitor",
     {{11, {0, 0, 1024, 468}, true}, {12, {0, 468, 1024, 300}, false}},
     {{0, 0, 1024, 468}, {0, -300, 1024, 300}},
     {100, 500, 200, 150}},
    {"primary right of a taller monitor",
     {{11, {0, 0, 1920, 1080}, false}, {12, {1920, 180, 1440, 900}, true}},
     {{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}},
     {1800, 40, 300, 200}},
    {"primary left of another, nothing flagged primary",
     {{11, {0, 0, 1440, 900}, false}, {12, {1440, 0, 1920, 1080}, false}},
     {{0, 0, 1440, 900}, {1440, -180, 1920, 1080}},
     {1500, 900, 200, 150}},
};

TEST(X11LayoutTest, ScreensAndOverlays) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const MonitorLayout layout(l.monitors);
    const std::vector<ScreenInfo> screens = layout.screens();
    ASSERT_EQ(screens.size(), l.frames.size());
    for (std::size_t i = 0; i < screens.size(); ++i) {
      EXPECT_EQ(screens[i].frame, l.frames[i]) << "screen " << i;
      // Framing a screen covers exactly its monitor.
      const auto monitor = std::find_if(l.monitors.begin(), l.monitors.end(),
                                        [&](const Monitor& m) { return m.number == screens[i].number; });
      ASSERT_NE(monitor, l.monitors.end());
      EXPECT_EQ(layout.to_root(screens[i].frame), monitor->bounds) << "screen " << i;
    }
  }
}

TEST(X11LayoutTest, WindowsRoundTripThroughTheLogicsConversion) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const MonitorLayout layout(l.monitors);
    const Rect primary = layout.screens().front().frame;
    const Rect listed = layout.to_window_list(l.window);
    const Rect overlay = to_appkit(listed, Rect{0, 0, primary.w, primary.h});
    EXPECT_EQ(layout.to_root(overlay), l.window);
  }
  // The primary monitor's corner is the origin of window-list space.
  const MonitorLayout stacked(kLayouts[0].monitors);
  EXPECT_EQ(stacked.to_window_list(Rect{0, 300, 10, 10}), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(stacked.to_window_list(Rect{0, 0, 10, 10}), (Rect{0, -300, 10, 10}));
}

TEST(X11LayoutTest, NoMonitors) {
  const MonitorLayout none({});
  EXPECT_TRUE(none.screens().empty());
  EXPECT_EQ(none.to_root(Rect{0, -50, 50, 50}), (Rect{0, 0, 50, 50}));
}

}  // namespace
}  // namespace rimlight
