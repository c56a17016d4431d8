// The platform layer rimlight runs on: the window-system services its logic
// needs, and nothing else. One implementation per platform: AppKit on macOS
// (rimlight_mac.mm), X11 elsewhere (x11_platform.cc); tests use a fake.
//
// Coordinates (geometry.h): window-list bounds come in window-list space,
// screen frames and overlay frames in AppKit space.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rimlight/geometry.h"

namespace rimlight {

struct Color {
  double r, g, b, a;
};

// One on-screen window of the window list.
struct WindowInfo {
  std::int32_t number = 0;  // "kCGWindowNumber"
  Rect bounds;              // "kCGWindowBounds", window-list space
  std::string owner_name;   // "kCGWindowOwnerName"
  int owner_pid = 0;        // "kCGWindowOwnerPID"
};

struct ScreenInfo {
  std::int32_t number = 0;  // "NSScreenNumber"
  Rect frame;               // AppKit space
};

// Where a View paints; fills copy the colour into the rectangle, so a clear
// fill makes those pixels fully transparent.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void Fill(const Rect& r, const Color& c) = 0;
};

// The borderless, transparent, click-through overlay window.
class Overlay {
 public:
  virtual ~Overlay() = default;
  // Moves and resizes the overlay (AppKit space) and redisplays it.
  virtual void SetFrame(const Rect& frame) = 0;
  // Orders the overlay directly above the window with that number.
  virtual void OrderAbove(std::int32_t window_number) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::string ProcessName() = 0;
  virtual int ProcessId() = 0;
  // A snapshot of the on-screen windows, in the window system's order.
  virtual std::vector<WindowInfo> OnScreenWindows() = 0;
  // The screens; the first is the primary display.
  virtual std::vector<ScreenInfo> Screens() = 0;
  virtual void Kill(int pid) = 0;
  // Brings the application of `pid` (owner of `window_number`) to the front.
  virtual void ActivateApplication(int pid, std::int32_t window_number) = 0;
  // A new overlay at `frame`, painted by `paint`. With `shielding`, above all
  // other windows and on every Space (screen mode).
  virtual std::unique_ptr<Overlay> CreateOverlay(const Rect& frame, bool shielding,
                                                 std::function<void(Canvas&, const Rect&)> paint) = 0;
  // Calls `tick` every `seconds` on the run loop.
  virtual void ScheduleTimer(double seconds, std::function<void()> tick) = 0;
  // Runs the application's run loop; returns only if it ever stops.
  virtual void Run() = 0;
};

}  // namespace rimlight
