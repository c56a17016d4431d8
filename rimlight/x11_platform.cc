/*
 * Implements the platform layer over Xlib, RandR and the Shape extension. Window listings walk the
 * root's children and find each one's client by its _NET_WM_PID, converting bounds through a
 * MonitorLayout rebuilt from RandR on every call. Overlays are override-redirect windows whose
 * visible shape is painted through a ShapeCanvas and whose input shape is empty. Run is a
 * single-threaded loop that drains events, re-raises the shielding overlay when something may
 * cover it, fires the one scheduled tick and sleeps in select until the next. Each X11Overlay
 * refers to its X11Platform, which must outlive it.
 */
#include "rimlight/x11_platform.h"

#include "rimlight/x11_layout.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>

namespace rimlight {
namespace {

// Windows come and go between a listing and a request on them; such errors
// are expected and ignored.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads the first line of /proc/<pid>/comm; an unreadable file gives an empty name, which a listed
// window with a pid never matches unless ours is empty too.
std::string process_name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Packs r, g, b into 0xRRGGBB, each rounded from 0..1 to 0..255 with alpha dropped; kFrameColor
// gives 238, 61, 61, that is 0xEE3D3D.
unsigned long pixel_of(const Color& c) {
  auto channel = [](double v) { return static_cast<unsigned long>(std::lround(v * 255.0)) & 0xff; };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// The border as a shape: colour fills add to it, clear fills cut it away.
class ShapeCanvas final : public Canvas {
 public:
  // The window height, used to turn the painter's y-up rectangles into X's y-down ones.
  explicit ShapeCanvas(double height) : height_(height), region_(XCreateRegion()) {}
  // The colour of the first opaque fill: the window's background.
  std::optional<Color> colour;
  ~ShapeCanvas() override { XDestroyRegion(region_); }
  void Fill(const Rect& r, const Color& c) override {
    // Empty or negative fills are skipped: for a window 8 wide, paint_border's inner width is -2,
    // so the whole window stays filled.
    if (r.w <= 0 || r.h <= 0) return;
    // Flips y: in a window 100 high, a fill at y 0 with height 5 lands at X row 95, the bottom
    // strip.
    XRectangle x{static_cast<short>(std::lround(r.x)), static_cast<short>(std::lround(height_ - r.y - r.h)),
                 static_cast<unsigned short>(std::lround(r.w)), static_cast<unsigned short>(std::lround(r.h))};
    Region piece = XCreateRegion();
    XUnionRectWithRegion(&x, piece, piece);
    // Order matters: paint_border's opaque fill adds the full rectangle, then its clear fill cuts
    // the inside away, leaving a ring.
    if (c.a > 0) {
      XUnionRegion(region_, piece, region_);
      // Only the first opaque colour becomes the background; later ones change the shape only.
      if (!colour) colour = c;
    }
    else XSubtractRegion(region_, piece, region_);
    XDestroyRegion(piece);
  }
  // The region belongs to the canvas and dies with it, so it must be used while the canvas lives.
  Region region() const { return region_; }

 private:
  double height_;
  Region region_;
};

class X11Platform;

class X11Overlay final : public Overlay {
 public:
  X11Overlay(X11Platform& platform, Window window, std::function<void(Canvas&, const Rect&)> paint, bool shielding)
      : platform_(platform), window_(window), paint_(std::move(paint)), shielding_(shielding) {}
  ~X11Overlay() override;
  void SetFrame(const Rect& frame) override;
  void OrderAbove(std::int32_t window_number) override;
  void Show() override;
  void Hide() override;
  void Reshape(int width, int height);

 private:
  X11Platform& platform_;
  Window window_;
  std::function<void(Canvas&, const Rect&)> paint_;
  bool shielding_;
};

class X11Platform final : public Platform {
 public:
  // The handler is installed even without a display; then the window-system methods return empty
  // results, nullptr or nothing.
  X11Platform() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler(ignore_errors);
    if (display_) root_ = DefaultRootWindow(display_);
  }
  ~X11Platform() override {
    if (display_) XCloseDisplay(display_);
  }

  Display* display() const { return display_; }
  Window root() const { return root_; }

  std::string ProcessName() override { return process_name_of(getpid()); }
  int ProcessId() override { return getpid(); }

  std::vector<WindowInfo> OnScreenWindows() override {
    std::vector<WindowInfo> out;
    if (!display_) return out;
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children bottom to top, hence the reverse walk.
    if (!XQueryTree(display_, root_, &root_return, &parent, &children, &count)) return out;
    // One monitor snapshot converts every window of this listing.
    const MonitorLayout monitors = layout();
    // Front to back, as the window list is ordered.
    for (unsigned int i = count; i-- > 0;) {
      const Window top = children[i];
      XWindowAttributes attr;
      // Unmapped windows, and ones gone since the listing, are skipped.
      if (!XGetWindowAttributes(display_, top, &attr) || attr.map_state != IsViewable) continue;
      const Window client = client_of(top);
      WindowInfo info;
      // The client's XID, cast back to a Window by ActivateApplication and OrderAbove.
      info.number = static_cast<std::int32_t>(client);
      int x = 0, y = 0;
      Window child;
      // The client's origin in root coordinates; if translation fails, x and y stay 0.
      XTranslateCoordinates(display_, client, root_, 0, 0, &x, &y, &child);
      XWindowAttributes client_attr;
      if (!XGetWindowAttributes(display_, client, &client_attr)) continue;
      info.bounds = monitors.to_window_list(Rect{static_cast<double>(x), static_cast<double>(y),
                                                 static_cast<double>(client_attr.width),
                                                 static_cast<double>(client_attr.height)});
      // Without _NET_WM_PID the pid is 0 and the name stays empty, so closeExistingInstances
      // passes over the window.
      info.owner_pid = pid_of(client);
      if (info.owner_pid > 0) info.owner_name = process_name_of(info.owner_pid);
      out.push_back(std::move(info));
    }
    if (children) XFree(children);
    return out;
  }

  std::vector<ScreenInfo> Screens() override { return layout().screens(); }

  // The RandR monitors as they are now; the whole display as one primary
  // monitor where the server lists none.
  MonitorLayout layout() {
    std::vector<Monitor> monitors;
    if (!display_) return MonitorLayout(monitors);
    int n = 0;
    // Active monitors only; each name atom serves as the screen number.
    XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &n);
    for (int i = 0; i < n; ++i)
      monitors.push_back(Monitor{static_cast<std::int32_t>(info[i].name),
                                 Rect{static_cast<double>(info[i].x), static_cast<double>(info[i].y),
                                      static_cast<double>(info[i].width), static_cast<double>(info[i].height)},
                                 info[i].primary != 0});
    if (info) XRRFreeMonitors(info);
    // The fallback monitor, numbered 1, covers the whole default screen from the root origin.
    if (monitors.empty()) {
      const int s = DefaultScreen(display_);
      monitors.push_back(Monitor{
          1, Rect{0, 0, static_cast<double>(DisplayWidth(display_, s)), static_cast<double>(DisplayHeight(display_, s))},
          true});
    }
    return MonitorLayout(std::move(monitors));
  }

  void Kill(int pid) override { ::kill(pid, SIGKILL); }

  // The pid is unused: the manager's frame is raised, while focus goes to the client itself.
  void ActivateApplication(int, std::int32_t window_number) override {
    if (!display_) return;
    XRaiseWindow(display_, top_level_of(static_cast<Window>(window_number)));
    XSetInputFocus(display_, static_cast<Window>(window_number), RevertToParent, CurrentTime);
    XFlush(display_);
  }

  std::unique_ptr<Overlay> CreateOverlay(const Rect& frame, bool shielding,
                                         std::function<void(Canvas&, const Rect&)> paint) override {
    if (!display_) return nullptr;
    XSetWindowAttributes attrs;
    // Override-redirect keeps the window manager from framing, moving or restacking the overlay.
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    // X rejects zero-sized windows, so each side is at least 1.
    const Rect x = to_x(frame);
    Window w = XCreateWindow(display_, root_, static_cast<int>(x.x), static_cast<int>(x.y),
                             static_cast<unsigned>(std::max(1.0, x.w)), static_cast<unsigned>(std::max(1.0, x.h)), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attrs);
    // Format-32 properties are passed as longs; the pid marks the overlay as ours, so a later
    // start's closeExistingInstances finds and kills this process through it.
    const long pid = getpid();
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(display_, w, "rimlight");
    // No input region: every click goes to the windows below.
    XShapeCombineRectangles(display_, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    auto overlay = std::make_unique<X11Overlay>(*this, w, std::move(paint), shielding);
    overlay->Reshape(static_cast<int>(x.w), static_cast<int>(x.h));
    if (shielding) {
      // X11 has no level above all others: watch the stacking of the root's
      // children and raise the overlay again whenever something covers it.
      shield_ = w;
      // Root substructure events report maps, moves and restacks of its children; a newer
      // shielding overlay replaces the one before it.
      XSelectInput(display_, root_, SubstructureNotifyMask);
    }
    return overlay;
  }

  // The overlay `w` is being destroyed: stop keeping it on top.
  void forget(Window w) {
    // Only the shield stops the root watch.
    if (shield_ == w) {
      XSelectInput(display_, root_, NoEventMask);
      shield_ = 0;
    }
  }

  // Only one tick is kept: a later call replaces the earlier one.
  void ScheduleTimer(double seconds, std::function<void()> tick) override {
    interval_ = seconds;
    tick_ = std::move(tick);
  }

  void Run() override {
    if (!display_) return;
    using Clock = std::chrono::steady_clock;
    // The first tick comes one interval after Run starts.
    auto next = Clock::now() + std::chrono::duration<double>(interval_);
    const int fd = ConnectionNumber(display_);
    for (;;) {
      bool restacked = false;
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        // Once set, further events are still consumed but no longer examined.
        restacked = restacked || may_cover_shield(e);
      }
      if (restacked) keep_shield_on_top();
      // The next tick is timed from the end of this one: at 0.1 s, a tick taking 0.02 s starts the
      // next at least 0.12 s after it began.
      if (tick_ && Clock::now() >= next) {
        tick_();
        XFlush(display_);
        next = Clock::now() + std::chrono::duration<double>(interval_);
      }
      // A reply read during the work above may have queued events that the
      // socket no longer shows: handle them before sleeping.
      if (XQLength(display_) > 0) continue;
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(fd, &fds);
      // With no tick it wakes every second; with one it sleeps until the tick is due, not at all
      // if overdue.
      const double wait = tick_ ? std::max(0.0, std::chrono::duration<double>(next - Clock::now()).count()) : 1.0;
      // Splits seconds into a timeval: 0.25 becomes 0 s and 250000 µs.
      timeval tv{static_cast<time_t>(wait), static_cast<suseconds_t>((wait - std::floor(wait)) * 1e6)};
      select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
  }

  // An AppKit frame in root-window coordinates.
  Rect to_x(const Rect& r) { return layout().to_root(r); }

  // Walks up until the parent is the root, giving the window that is stacked among the root's
  // children; on a failed query it returns the window reached.
  Window top_level_of(Window w) {
    for (;;) {
      Window root_return, parent, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, w, &root_return, &parent, &children, &count)) return w;
      if (children) XFree(children);
      if (parent == root_ || parent == 0) return w;
      w = parent;
    }
  }

 private:
  // Whether another top-level window was mapped, moved in the stacking order
  // or reconfigured: any of these can put it above the shielding overlay.
  bool may_cover_shield(const XEvent& e) const {
    if (!shield_) return false;
    switch (e.type) {
      // The shield's own map and restack are excluded, so raising it doesn't start another round.
      case MapNotify: return e.xmap.window != shield_;
      case ConfigureNotify: return e.xconfigure.window != shield_;
      case CirculateNotify: return e.xcirculate.window != shield_ && e.xcirculate.place == PlaceOnTop;
      default: return false;
    }
  }

  // Raises the shielding overlay unless it is already the topmost child of
  // the root. Called at most once per batch of events, so a burst of moves
  // costs one query.
  void keep_shield_on_top() {
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root_, &root_return, &parent, &children, &count)) return;
    // Topmost is the last entry of the bottom-to-top list.
    const bool on_top = count > 0 && children[count - 1] == shield_;
    if (children) XFree(children);
    if (!on_top) {
      XRaiseWindow(display_, shield_);
      XFlush(display_);
    }
  }

  // Xlib hands format-32 data back as longs; 0 when the property is absent or has another shape.
  int pid_of(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    int pid = 0;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
      pid = static_cast<int>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    return pid;
  }

  // The application window inside a top-level one (a window manager's frame
  // holds it one level down); the top-level itself without a manager.
  Window client_of(Window top) {
    // A top level with its own pid is its own client, as without a manager; otherwise the first
    // direct child with a pid is, else the top level.
    if (pid_of(top) > 0) return top;
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = top;
    if (XQueryTree(display_, top, &root_return, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i)
        if (pid_of(children[i]) > 0) {
          found = children[i];
          break;
        }
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  // Holds until ScheduleTimer sets it.
  double interval_ = 0.1;
  std::function<void()> tick_;
  // 0 when no overlay is shielding.
  Window shield_ = 0;  // the screen-mode overlay, kept above all others
};

X11Overlay::~X11Overlay() {
  // Stopping the root watch first keeps the loop from trying to raise a destroyed window.
  platform_.forget(window_);
  XDestroyWindow(platform_.display(), window_);
  XFlush(platform_.display());
}

void X11Overlay::Reshape(int width, int height) {
  // The canvas height equals the window's, so the y flip maps the painter's rectangle onto the
  // window.
  ShapeCanvas canvas(height);
  paint_(canvas, Rect{0, 0, static_cast<double>(width), static_cast<double>(height)});
  // The region replaces the whole bounding shape; pixels outside it aren't drawn.
  XShapeCombineRegion(platform_.display(), window_, ShapeBounding, 0, 0, canvas.region(), ShapeSet);
  // Without any opaque fill the background stays at pixel 0.
  if (canvas.colour) {
    XSetWindowBackground(platform_.display(), window_, pixel_of(*canvas.colour));
    XClearWindow(platform_.display(), window_);
  }
}

void X11Overlay::SetFrame(const Rect& frame) {
  const Rect x = platform_.to_x(frame);
  const int w = static_cast<int>(std::max(1.0, x.w)), h = static_cast<int>(std::max(1.0, x.h));
  XMoveResizeWindow(platform_.display(), window_, static_cast<int>(x.x), static_cast<int>(x.y),
                    static_cast<unsigned>(w), static_cast<unsigned>(h));
  // The shape depends on the size, so it is rebuilt after every resize.
  Reshape(w, h);
  XFlush(platform_.display());
}

void X11Overlay::OrderAbove(std::int32_t window_number) {
  XWindowChanges changes;
  // The sibling must be a child of the root like the overlay, hence the tracked client's top
  // level.
  changes.sibling = platform_.top_level_of(static_cast<Window>(window_number));
  changes.stack_mode = Above;
  // Not flushed here; the SetFrame or Show that follows it flushes.
  XConfigureWindow(platform_.display(), window_, CWSibling | CWStackMode, &changes);
}

void X11Overlay::Show() {
  // A shielding overlay is mapped at the top of the stack.
  if (shielding_) XMapRaised(platform_.display(), window_);
  else XMapWindow(platform_.display(), window_);
  XFlush(platform_.display());
}

void X11Overlay::Hide() {
  XUnmapWindow(platform_.display(), window_);
  XFlush(platform_.display());
}

}  // namespace

std::unique_ptr<Platform> make_x11_platform() { return std::make_unique<X11Platform>(); }

}  // namespace rimlight
