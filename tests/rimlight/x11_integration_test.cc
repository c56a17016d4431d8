// rimlight on a real X server (Xvfb, started here): the frame's pixels, its
// tracking of a moving window, clicks passing through, copies ending each
// other, monitors around a primary that is not at the origin, and the screen
// frame staying above windows raised after it.
// GoogleTest before Xlib: Xlib's macros (None, Bool ...) would clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kRed = 0xEE3D3D;  // (238, 61, 61)
constexpr unsigned long kBlue = 0x0000FF;
#ifdef ZELSE_SANITIZED
constexpr double kFollowSeconds = 1.5;  // instrumented builds are several times slower
#else
constexpr double kFollowSeconds = 0.3;
#endif
// How long a covered screen frame may take to come back on top; generous,
// the point is that it comes back at all.
constexpr double kUncoverSeconds = 3.0;

pid_t spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for `pid` up to `seconds`; its wait status, or -1 when still running.
int wait_for(pid_t pid, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool eventually(double seconds, const std::function<bool()>& check) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (check()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 90; n < 140 && display_name_.empty(); ++n)
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) display_name_ = ":" + std::to_string(n);
    xvfb_ = spawn({"Xvfb", display_name_, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-br"});
    ASSERT_TRUE(eventually(15, [&] { return (dpy_ = XOpenDisplay(display_name_.c_str())) != nullptr; }))
        << "Xvfb did not start";
    setenv("DISPLAY", display_name_.c_str(), 1);
    root_ = DefaultRootWindow(dpy_);
  }
  void TearDown() override {
    for (pid_t p : children_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    if (dpy_) XCloseDisplay(dpy_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  pid_t rimlight(const std::vector<std::string>& args) {
    std::vector<std::string> all = {RIMLIGHT_PATH};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t p = spawn(all);
    children_.push_back(p);
    return p;
  }

  Window make_window(int x, int y, int w, int h) {
    Window win = XCreateSimpleWindow(dpy_, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, kBlue);
    const long pid = getpid();
    XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(dpy_, win, ButtonPressMask);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
    return win;
  }

  unsigned long pixel(int x, int y) {
    XImage* img = XGetImage(dpy_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFF;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }

  // The frame lies on the outermost 5 pixels of (x, y, w, h); inside shows the window.
  bool framed(int x, int y, int w, int h) {
    return pixel(x, y) == kRed && pixel(x + 4, y + 4) == kRed && pixel(x + w - 1, y + h - 1) == kRed &&
           pixel(x + w / 2, y + 2) == kRed && pixel(x + 2, y + h / 2) == kRed && pixel(x + 5, y + 5) == kBlue &&
           pixel(x + w / 2, y + h / 2) == kBlue && pixel(x + w - 6, y + h - 6) == kBlue;
  }

  // The server's monitors' numbers (name atoms), in its order.
  std::vector<long> monitor_numbers() {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, root_, True, &n);
    std::vector<long> numbers;
    for (int i = 0; i < n; ++i) numbers.push_back(static_cast<long>(monitors[i].name));
    if (monitors) XRRFreeMonitors(monitors);
    return numbers;
  }

  struct MonitorSpec {
    const char* name;
    int x, y, width, height;
    bool primary;
  };
  // Replaces the server's monitor list with `specs`; the first primary one
  // takes over the real output, so the automatic monitor goes away. Returns
  // the monitors' numbers (name atoms), in the order given.
  std::vector<long> set_monitors(const std::vector<MonitorSpec>& specs) {
    int n = 0;
    XRRMonitorInfo* current = XRRGetMonitors(dpy_, root_, True, &n);
    const RROutput output = n > 0 && current[0].noutput > 0 ? current[0].outputs[0] : 0;
    XRRFreeMonitors(current);
    std::vector<long> numbers;
    for (const MonitorSpec& s : specs) {
      XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, s.primary && output ? 1 : 0);
      m->name = XInternAtom(dpy_, s.name, False);
      m->primary = s.primary;
      m->x = s.x;
      m->y = s.y;
      m->width = s.width;
      m->height = s.height;
      m->mwidth = s.width / 4;
      m->mheight = s.height / 4;
      if (s.primary && output) m->outputs[0] = output;
      XRRSetMonitor(dpy_, root_, m);
      XRRFreeMonitors(m);
      numbers.push_back(static_cast<long>(XInternAtom(dpy_, s.name, False)));
    }
    XSync(dpy_, False);
    return numbers;
  }

  std::string display_name_;
  pid_t xvfb_ = -1;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::vector<pid_t> children_;
};

TEST_F(X11Test, FramesFollowsAndLetsClicksThrough) {
  const Window win = make_window(100, 80, 200, 150);
  const pid_t first = rimlight({std::to_string(win)});
  ASSERT_TRUE(eventually(5, [&] { return framed(100, 80, 200, 150); })) << "no frame around the window";

  XMoveResizeWindow(dpy_, win, 300, 200, 250, 120);
  XSync(dpy_, False);
  EXPECT_TRUE(eventually(kFollowSeconds, [&] { return framed(300, 200, 250, 120); }))
      << "the frame did not follow within " << kFollowSeconds << " s";

  // A click on a frame pixel reaches the window below it.
  XEvent e;
  while (XCheckWindowEvent(dpy_, win, ButtonPressMask, &e)) {
  }
  XTestFakeMotionEvent(dpy_, -1, 302, 202, 0);
  XTestFakeButtonEvent(dpy_, 1, True, 0);
  XTestFakeButtonEvent(dpy_, 1, False, 0);
  XSync(dpy_, False);
  EXPECT_TRUE(eventually(2, [&] { return XCheckWindowEvent(dpy_, win, ButtonPressMask, &e) != 0; }))
      << "the click did not pass through the frame";

  // A second copy ends the first; a start without argument ends the second.
  const pid_t second = rimlight({std::to_string(win)});
  const int first_status = wait_for(first, 5);
  ASSERT_NE(first_status, -1) << "the first copy was not ended";
  EXPECT_TRUE(WIFSIGNALED(first_status) && WTERMSIG(first_status) == SIGKILL);
  ASSERT_TRUE(eventually(5, [&] { return framed(300, 200, 250, 120); }));
  const pid_t closer = rimlight({});
  const int closer_status = wait_for(closer, 5);
  ASSERT_NE(closer_status, -1);
  EXPECT_TRUE(WIFEXITED(closer_status) && WEXITSTATUS(closer_status) == 0);
  const int second_status = wait_for(second, 5);
  EXPECT_TRUE(second_status != -1 && WIFSIGNALED(second_status));
  EXPECT_TRUE(eventually(2, [&] { return pixel(300, 200) == kBlue; })) << "the frame stayed";
}

TEST_F(X11Test, ScreenModeAndVanishingWindows) {
  const std::vector<long> screens = monitor_numbers();
  ASSERT_GE(screens.size(), 1u);
  rimlight({std::to_string(screens[0])});
  EXPECT_TRUE(eventually(5, [&] {
    return pixel(0, 0) == kRed && pixel(1023, 767) == kRed && pixel(4, 400) == kRed && pixel(5, 400) != kRed;
  }));

  // A tracked window that goes away takes the frame with it, and brings it back.
  const Window win = make_window(400, 300, 120, 100);
  rimlight({std::to_string(win)});
  ASSERT_TRUE(eventually(5, [&] { return framed(400, 300, 120, 100); }));
  XUnmapWindow(dpy_, win);
  XSync(dpy_, False);
  EXPECT_TRUE(eventually(2, [&] { return pixel(400, 300) != kRed; }));
  XMapWindow(dpy_, win);
  XSync(dpy_, False);
  EXPECT_TRUE(eventually(2, [&] { return framed(400, 300, 120, 100); }));
}

// The primary monitor sits below another one, so root coordinates and the
// primary's corner differ by 300 pixels.
TEST_F(X11Test, StackedMonitorsWithThePrimaryBelow) {
  const std::vector<long> numbers =
      set_monitors({{"TOP", 0, 0, 1024, 300, false}, {"MAIN", 0, 300, 1024, 468, true}});
  ASSERT_EQ(monitor_numbers().size(), 2u) << "the server did not take the monitor layout";

  rimlight({std::to_string(numbers[0])});
  EXPECT_TRUE(eventually(5, [&] {
    return pixel(0, 0) == kRed && pixel(1023, 299) == kRed && pixel(500, 297) == kRed && pixel(500, 150) != kRed &&
           pixel(500, 302) != kRed;
  })) << "TOP is not framed";

  rimlight({std::to_string(numbers[1])});
  EXPECT_TRUE(eventually(5, [&] {
    return pixel(0, 300) == kRed && pixel(1023, 767) == kRed && pixel(500, 302) == kRed && pixel(500, 297) != kRed &&
           pixel(500, 500) != kRed;
  })) << "MAIN is not framed";

  // Windows on either monitor are framed where they are.
  const Window on_top = make_window(100, 50, 200, 150);
  rimlight({std::to_string(on_top)});
  EXPECT_TRUE(eventually(5, [&] { return framed(100, 50, 200, 150); }));
  const Window on_main = make_window(500, 400, 200, 150);
  rimlight({std::to_string(on_main)});
  EXPECT_TRUE(eventually(5, [&] { return framed(500, 400, 200, 150); }));
}

TEST_F(X11Test, ScreenFrameComesBackAboveRaisedWindows) {
  const Window corner = make_window(0, 0, 200, 200);
  const std::vector<long> screens = monitor_numbers();
  ASSERT_GE(screens.size(), 1u);
  rimlight({std::to_string(screens[0])});
  ASSERT_TRUE(eventually(5, [&] { return pixel(0, 0) == kRed && pixel(1023, 767) == kRed; }));

  // An existing window raised over the frame.
  XRaiseWindow(dpy_, corner);
  XSync(dpy_, False);
  EXPECT_TRUE(eventually(kUncoverSeconds, [&] { return pixel(0, 0) == kRed && pixel(100, 100) == kBlue; }))
      << "the frame stayed under a raised window";

  // A window mapped over the frame after it.
  make_window(824, 568, 200, 200);
  EXPECT_TRUE(eventually(kUncoverSeconds, [&] { return pixel(1023, 767) == kRed && pixel(924, 668) == kBlue; }))
      << "the frame stayed under a new window";
}

}  // namespace
