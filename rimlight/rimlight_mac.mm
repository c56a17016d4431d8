// rimlight on macOS: the platform layer over AppKit and CoreGraphics, with
// the View and Window classes of the overlay. Built without ARC: one
// autorelease pool for the whole run, made first in main.
#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>
#include <signal.h>
#include <unistd.h>

#include "rimlight/rimlight.h"

using rimlight::Canvas;
using rimlight::Color;
using rimlight::Rect;

namespace {

// The timer's work, set once in window mode before the timer starts.
std::function<void()> g_tick;

NSRect ns_rect(const Rect& r) { return NSMakeRect(r.x, r.y, r.w, r.h); }

class AppKitCanvas final : public Canvas {
 public:
  void Fill(const Rect& r, const Color& c) override {
    NSColor* colour = c.a > 0 ? [NSColor colorWithDeviceRed:c.r green:c.g blue:c.b alpha:c.a] : [NSColor clearColor];
    [colour set];
    NSRectFill(ns_rect(r));  // copies the colour: clear makes the pixels transparent
  }
};

}  // namespace

@interface View : NSView
@end

@implementation View
- (void)drawRect:(NSRect)rect {
  AppKitCanvas canvas;
  rimlight::paint_border(canvas, Rect{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height});
}
@end

@interface Window : NSWindow
- (void)updateWindow;
@end

@implementation Window
- (void)setContentView:(NSView*)view {
  (void)view;  // every overlay shows a View
  View* border = [[View alloc] initWithFrame:[self frame]];
  [super setContentView:border];
  [border release];
}
- (void)updateWindow {
  if (g_tick) g_tick();
}
@end

namespace {

class MacOverlay final : public rimlight::Overlay {
 public:
  explicit MacOverlay(Window* window) : window_(window) {}
  void SetFrame(const Rect& frame) override { [window_ setFrame:ns_rect(frame) display:YES]; }
  void OrderAbove(std::int32_t number) override { [window_ orderWindow:NSWindowAbove relativeTo:number]; }
  void Show() override {
    [window_ makeKeyAndOrderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
  }
  void Hide() override { [window_ orderOut:nil]; }
  Window* window() const { return window_; }

 private:
  Window* window_;
};

class MacPlatform final : public rimlight::Platform {
 public:
  std::string ProcessName() override { return [[[NSProcessInfo processInfo] processName] UTF8String]; }
  int ProcessId() override { return getpid(); }

  std::vector<rimlight::WindowInfo> OnScreenWindows() override {
    std::vector<rimlight::WindowInfo> out;
    CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    if (!list) return out;
    NSArray* windows = (NSArray*)list;
    for (NSUInteger i = 0; i < [windows count]; ++i) {
      NSDictionary* d = [windows objectAtIndex:i];
      rimlight::WindowInfo info;
      info.number = [[d objectForKey:@"kCGWindowNumber"] intValue];
      CGRect bounds = CGRectZero;
      CGRectMakeWithDictionaryRepresentation((CFDictionaryRef)[d objectForKey:@"kCGWindowBounds"], &bounds);
      info.bounds = Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
      NSString* owner = [d objectForKey:@"kCGWindowOwnerName"];
      info.owner_name = owner ? [owner UTF8String] : "";
      info.owner_pid = [[d objectForKey:@"kCGWindowOwnerPID"] intValue];
      out.push_back(info);
    }
    CFRelease(list);
    return out;
  }

  std::vector<rimlight::ScreenInfo> Screens() override {
    std::vector<rimlight::ScreenInfo> out;
    NSArray* screens = [NSScreen screens];
    for (NSUInteger i = 0; i < [screens count]; ++i) {
      NSScreen* s = [screens objectAtIndex:i];
      const NSRect f = [s frame];
      out.push_back({[[[s deviceDescription] objectForKey:@"NSScreenNumber"] intValue],
                     Rect{f.origin.x, f.origin.y, f.size.width, f.size.height}});
    }
    return out;
  }

  void Kill(int pid) override { kill(pid, 9); }

  void ActivateApplication(int pid, std::int32_t) override {
    [[NSRunningApplication runningApplicationWithProcessIdentifier:pid]
        activateWithOptions:NSApplicationActivateIgnoringOtherApps];
  }

  std::unique_ptr<rimlight::Overlay> CreateOverlay(const Rect& frame, bool shielding,
                                                   std::function<void(Canvas&, const Rect&)>) override {
    [NSApplication sharedApplication];
    Window* w = [[Window alloc] initWithContentRect:ns_rect(frame)
                                          styleMask:NSWindowStyleMaskBorderless
                                            backing:NSBackingStoreBuffered
                                              defer:NO
                                             screen:[[NSScreen screens] objectAtIndex:0]];
    [w setReleasedWhenClosed:YES];
    if (shielding) {
      [w setLevel:CGShieldingWindowLevel()];
      [w setCollectionBehavior:NSWindowCollectionBehaviorCanJoinAllSpaces];
    }
    [w setOpaque:NO];
    [w setBackgroundColor:[NSColor clearColor]];
    [w setIgnoresMouseEvents:YES];
    last_window_ = w;
    return std::make_unique<MacOverlay>(w);
  }

  void ScheduleTimer(double seconds, std::function<void()> tick) override {
    g_tick = std::move(tick);
    [NSTimer scheduledTimerWithTimeInterval:seconds
                                     target:last_window_
                                   selector:@selector(updateWindow)
                                   userInfo:nil
                                    repeats:YES];
  }

  void Run() override { [NSApp run]; }

 private:
  Window* last_window_ = nil;
};

}  // namespace

int main(int argc, char** argv) {
  [NSAutoreleasePool new];  // never drained: lives for the whole run
  MacPlatform platform;
  return rimlight::rimlight_main(platform, argc, argv);
}
