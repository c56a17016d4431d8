// The platform layer on X11: RandR monitors as screens (numbered by their
// name atom, the primary first), the viewable top-level windows as the
// window list (owner from _NET_WM_PID, process name from /proc), and the
// overlay as an override-redirect window whose bounding shape is the painted
// border and whose input shape is empty, so clicks reach the windows below.
#pragma once

#include "rimlight/platform.h"

namespace rimlight {

// Opens the display named by $DISPLAY; without one, there are no screens and
// no windows.
std::unique_ptr<Platform> make_x11_platform();

}  // namespace rimlight
