// rimlight's logic over a fake platform layer.
#include "rimlight/rimlight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace rimlight {
namespace {

// What the overlay did; kept by the platform, since an overlay may be gone
// when a fake run loop returns.
struct OverlayState {
  // Points at the platform's own log, so overlay calls and platform calls share one sequence that
  // a test can clear and then compare.
  std::vector<std::string>* log;
  Rect frame;
  bool visible = false;
  std::int32_t above = 0;
};

// Each call records its effect in the shared state and appends one word to the log ("frame",
// "above n", "show", "hide"); WindowModeFollowsTheWindow checks the order of those words.
struct FakeOverlay final : Overlay {
  OverlayState* state;
  explicit FakeOverlay(OverlayState* s) : state(s) {}
  void SetFrame(const Rect& f) override {
    state->frame = f;
    state->log->push_back("frame");
  }
  void OrderAbove(std::int32_t n) override {
    state->above = n;
    state->log->push_back("above " + std::to_string(n));
  }
  void Show() override {
    state->visible = true;
    state->log->push_back("show");
  }
  void Hide() override {
    state->visible = false;
    state->log->push_back("hide");
  }
};

// Keeps each fill in call order, so PaintingIsTwoFills can check which fill comes first.
struct FakeCanvas final : Canvas {
  std::vector<std::pair<Rect, Color>> fills;
  void Fill(const Rect& r, const Color& c) override { fills.emplace_back(r, c); }
};

// The test fills in name, pid, windows and screens as inputs; the rest records what rimlight_main
// did: kills, activations, the overlay, the timer and calls to Run.
struct FakePlatform final : Platform {
  std::string name = "rimlight";
  int pid = 100;
  std::vector<WindowInfo> windows;
  std::vector<ScreenInfo> screens;
  std::vector<int> killed;
  std::vector<std::string> log;
  // The overlay returned by CreateOverlay is destroyed when rimlight_main returns, so its state
  // lives here and `overlay` stays readable afterwards; `overlay` stays null until CreateOverlay
  // is called, which tests use to tell whether anything was shown.
  OverlayState state_storage;
  OverlayState* overlay = nullptr;
  bool overlay_shielding = false;
  Rect overlay_initial;
  // The timer callback is stored rather than run; tests call it by hand to stand for one timer
  // firing.
  std::function<void()> tick;
  double interval = 0;
  int runs = 0;
  std::vector<int> activated;

  std::string ProcessName() override { return name; }
  int ProcessId() override { return pid; }
  std::vector<WindowInfo> OnScreenWindows() override { return windows; }
  std::vector<ScreenInfo> Screens() override { return screens; }
  void Kill(int p) override { killed.push_back(p); }
  void ActivateApplication(int p, std::int32_t) override { activated.push_back(p); }
  std::unique_ptr<Overlay> CreateOverlay(const Rect& frame, bool shielding,
                                         std::function<void(Canvas&, const Rect&)>) override {
    // A new overlay starts hidden, with no window to stay above, at the frame it was created with.
    state_storage = OverlayState{&log, frame, false, 0};
    overlay = &state_storage;
    auto o = std::make_unique<FakeOverlay>(overlay);
    overlay_shielding = shielding;
    overlay_initial = frame;
    return o;
  }
  void ScheduleTimer(double seconds, std::function<void()> t) override {
    interval = seconds;
    tick = std::move(t);
  }
  // Only counts the call and returns at once, so rimlight_main returns right after setup and the
  // test drives the ticks itself.
  void Run() override { ++runs; }
};

// Prepends the program name as argv[0]; the char pointers point into `args`, which outlives the
// call.
int run_main(FakePlatform& p, std::vector<std::string> args) {
  args.insert(args.begin(), "rimlight");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return rimlight_main(p, static_cast<int>(argv.size()), argv.data());
}

// to_appkit and from_appkit over the layouts that move the primary display
// away from the origin of the space a rectangle is given in.
TEST(RimlightTest, ConversionsAreEachOthersInverse) {
  struct Case {
    const char* layout;
    Rect primary;  // in the top-left space of `r`
    Rect r;
    Rect appkit;
  };
  // Every expected value follows x' = r.x - primary.x and y' = primary.y + primary.h - r.y - r.h;
  // for example, with one display: 0 + 800 - 20 - 200 = 580, and to the left: 0 + 900 - 0 - 1080 =
  // -180.
  const Case cases[] = {
      {"one display", {0, 0, 1000, 800}, {10, 20, 300, 200}, {10, 580, 300, 200}},
      {"window-list space, display above the primary", {0, 0, 1024, 468}, {10, -290, 100, 50}, {10, 708, 100, 50}},
      {"root space, monitor above the primary", {0, 300, 1024, 468}, {0, 0, 1024, 300}, {0, 468, 1024, 300}},
      {"root space, the primary below", {0, 300, 1024, 468}, {0, 300, 1024, 468}, {0, 0, 1024, 468}},
      {"root space, monitor below the primary", {0, 0, 1024, 468}, {0, 468, 1024, 300}, {0, -300, 1024, 300}},
      {"root space, monitor left of the primary", {1920, 0, 1440, 900}, {0, 0, 1920, 1080}, {-1920, -180, 1920, 1080}},
      {"root space, monitor right of the primary", {0, 180, 1440, 900}, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}},
      {"no display", {}, {0, 0, 50, 50}, {0, -50, 50, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(to_appkit(c.r, c.primary), c.appkit);
    EXPECT_EQ(from_appkit(c.appkit, c.primary), c.r);
  }
}

// The whole rectangle is filled with the frame colour, then an inner rectangle inset 5 on each
// side (100 - 2*5 = 90, 60 - 2*5 = 50) is filled fully transparent, leaving a 5-pixel rim.
TEST(RimlightTest, PaintingIsTwoFills) {
  FakeCanvas canvas;
  paint_border(canvas, Rect{0, 0, 100, 60});
  ASSERT_EQ(canvas.fills.size(), 2u);
  EXPECT_EQ(canvas.fills[0].first, (Rect{0, 0, 100, 60}));
  EXPECT_DOUBLE_EQ(canvas.fills[0].second.r, 0.9333333373069763);
  EXPECT_DOUBLE_EQ(canvas.fills[0].second.g, 0.239215686917305);
  EXPECT_DOUBLE_EQ(canvas.fills[0].second.a, 1.0);
  EXPECT_EQ(canvas.fills[1].first, (Rect{5, 5, 90, 50}));
  EXPECT_DOUBLE_EQ(canvas.fills[1].second.a, 0.0);
  // Ties the colour to 8-bit (238, 61), the red that the X11 integration test samples on screen.
  EXPECT_EQ(static_cast<int>(std::lround(kFrameColor.r * 255)), 238);
  EXPECT_EQ(static_cast<int>(std::lround(kFrameColor.g * 255)), 61);
}

TEST(RimlightTest, KillLoopSignalsEachWindowOfOtherCopies) {
  FakePlatform p;
  p.screens = {{1, {0, 0, 1000, 800}}};
  // pid 100 is this process and Finder has another name, so both are spared; pid 200 owns two
  // windows and is killed once per window.
  p.windows = {{1, {}, "rimlight", 200}, {2, {}, "rimlight", 200}, {3, {}, "Finder", 300},
               {4, {}, "rimlight", 100 /* ourselves */}, {5, {}, "rimlight", 201}};
  EXPECT_EQ(run_main(p, {}), 0);
  EXPECT_EQ(p.killed, (std::vector<int>{200, 200, 201}));
  EXPECT_EQ(p.overlay, nullptr);  // no argument: nothing shown
  EXPECT_EQ(p.runs, 0);
}

TEST(RimlightTest, ScreenModeBeatsAWindowWithTheSameNumber) {
  FakePlatform p;
  p.screens = {{7, {0, 0, 1440, 900}}, {42, {1440, 0, 1920, 1080}}};
  p.windows = {{42, {10, 10, 100, 100}, "Other", 300}};
  // 42 names both a screen and a window; the screen is chosen, framed with a shielding overlay at
  // its frame unconverted, and no window is activated.
  EXPECT_EQ(run_main(p, {"42"}), 0);
  ASSERT_NE(p.overlay, nullptr);
  EXPECT_TRUE(p.overlay_shielding);
  EXPECT_EQ(p.overlay_initial, (Rect{1440, 0, 1920, 1080}));
  EXPECT_TRUE(p.overlay->visible);
  // An empty std::function means ScheduleTimer was never called.
  EXPECT_FALSE(p.tick);  // no timer in screen mode
  EXPECT_EQ(p.runs, 1);
}

TEST(RimlightTest, WindowModeFollowsTheWindow) {
  FakePlatform p;
  // The primary display first; window-list coordinates are relative to it.
  p.screens = {{1, {0, 0, 1000, 800}}, {2, {1000, 0, 1000, 1200}}};
  p.windows = {{55, {100, 50, 300, 200}, "Editor", 300}};
  EXPECT_EQ(run_main(p, {"55", "ignored"}), 0);
  ASSERT_NE(p.overlay, nullptr);
  EXPECT_FALSE(p.overlay_shielding);
  // 800 - 50 - 200 = 550.
  EXPECT_EQ(p.overlay_initial, (Rect{100, 550, 300, 200}));  // converted with the first screen's height
  EXPECT_EQ(p.activated, std::vector<int>{300});
  EXPECT_TRUE(p.overlay->visible);
  EXPECT_DOUBLE_EQ(p.interval, 0.1);
  ASSERT_TRUE(p.tick);

  p.log.clear();
  p.windows[0].bounds = {120, 60, 400, 250};
  p.tick();
  // Each tick orders the overlay above window 55 before moving it.
  EXPECT_EQ(p.log, (std::vector<std::string>{"above 55", "frame"}));
  // 800 - 60 - 250 = 490.
  EXPECT_EQ(p.overlay->frame, (Rect{120, 490, 400, 250}));

  p.windows.clear();  // closed or minimised: the frame goes away
  p.tick();
  EXPECT_FALSE(p.overlay->visible);
  p.windows = {{55, {0, 0, 10, 10}, "Editor", 300}};  // and comes back with it
  p.tick();
  EXPECT_TRUE(p.overlay->visible);
  // 800 - 0 - 10 = 790.
  EXPECT_EQ(p.overlay->frame, (Rect{0, 790, 10, 10}));
}

// The AppKit layer hands the window list over as CoreGraphics gives it and
// the screens as AppKit gives them; the logic converts between the two.
TEST(RimlightTest, WindowModeOnSeveralDisplays) {
  struct Case {
    const char* layout;
    std::vector<ScreenInfo> screens;  // the primary first
    Rect bounds;                      // window-list space
    Rect overlay;                     // AppKit space
  };
  // Only the primary's height enters the conversion; the other display only sets the layout, e.g.
  // "taller display to the right": 900 - 700 - 300 = -100, and "primary below another": 468 - 20 -
  // 50 = 398.
  const Case cases[] = {
      {"on a display above the primary", {{1, {0, 0, 1024, 468}}, {2, {0, 468, 1024, 300}}}, {10, -290, 100, 50},
       {10, 708, 100, 50}},
      {"on the primary below another", {{1, {0, 0, 1024, 468}}, {2, {0, 468, 1024, 300}}}, {10, 20, 100, 50},
       {10, 398, 100, 50}},
      {"on a taller display to the right", {{1, {0, 0, 1440, 900}}, {2, {1440, -180, 1920, 1080}}},
       {1500, 700, 200, 300}, {1500, -100, 200, 300}},
      {"on a display to the left", {{1, {0, 0, 1440, 900}}, {2, {-1920, 0, 1920, 1080}}}, {-1900, -100, 200, 100},
       {-1900, 900, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    FakePlatform p;
    p.screens = c.screens;
    p.windows = {{55, c.bounds, "Editor", 300}};
    EXPECT_EQ(run_main(p, {"55"}), 0);
    ASSERT_NE(p.overlay, nullptr);
    EXPECT_EQ(p.overlay_initial, c.overlay);
    // A tick recomputes the frame with the same conversion, so it must match the initial one.
    p.tick();
    EXPECT_EQ(p.overlay->frame, c.overlay);
  }
}

TEST(RimlightTest, NumbersThatNameNothing) {
  FakePlatform p;
  p.screens = {{1, {0, 0, 1000, 800}}};
  EXPECT_EQ(run_main(p, {"not-a-number"}), 0);  // atoi: 0, no such window
  ASSERT_NE(p.overlay, nullptr);
  // The overlay is still created but stays hidden, and no application is activated.
  EXPECT_FALSE(p.overlay->visible);
  EXPECT_TRUE(p.activated.empty());

  // With an empty screen list, rimlight_main returns 0 without creating an overlay or calling Run.
  FakePlatform none;  // no screen at all: nothing drawn
  EXPECT_EQ(run_main(none, {"5"}), 0);
  EXPECT_EQ(none.overlay, nullptr);
  EXPECT_EQ(none.runs, 0);
}

}  // namespace
}  // namespace rimlight
