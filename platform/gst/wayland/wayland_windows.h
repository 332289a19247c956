// A host's Wayland surface as a window handle: what the player carries to
// the video renderer in place of an X11 window id. A handle is never an X11
// window id (those keep their three top bits clear); it names its display
// and surface until the process ends, and one pair is given one handle.
#pragma once

#include "wintypes.h"

struct wl_display;
struct wl_surface;

namespace wp {

// The handle of `surface` on `display`; null when either is null, or when
// no more handles can be had.
HWND WaylandWindowHandle(wl_display* display, wl_surface* surface);

// The pair behind a handle; false for any other window handle.
bool FindWaylandWindow(HWND window, wl_display** display, wl_surface** surface);

}  // namespace wp
