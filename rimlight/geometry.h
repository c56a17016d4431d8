// rimlight's rectangles and the one conversion between its two coordinate
// spaces.
//
// Window-list space has its origin at the top left of the primary display and
// y growing downwards (CoreGraphics window bounds; on X11, root-window
// coordinates shifted so that the primary monitor's corner is the origin).
// AppKit space has its origin at the bottom left of the primary display and y
// growing upwards (screen and overlay frames). Other displays may lie on any
// side of the primary one, so either space can hold negative coordinates.
#pragma once

namespace rimlight {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// A rectangle of a top-left, y-down space into AppKit space. `primary` is the
// primary display's rectangle in that same space: (0, 0, width, height) in
// window-list space, the primary monitor's root-window rectangle on X11.
inline Rect to_appkit(const Rect& r, const Rect& primary) {
  return Rect{r.x - primary.x, primary.y + primary.h - r.y - r.h, r.w, r.h};
}

// The inverse of to_appkit with the same `primary`.
inline Rect from_appkit(const Rect& r, const Rect& primary) {
  return Rect{r.x + primary.x, primary.y + primary.h - r.y - r.h, r.w, r.h};
}

}  // namespace rimlight
