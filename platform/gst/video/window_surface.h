// The surface a window handle names, opened for drawing.
#pragma once

#include <memory>

#include "drawing_surface.h"
#include "mf_runtime.h"

namespace wp {

// A host's Wayland surface for a handle from WaylandWindowHandle, else the
// X11 window of that id. Null for 0, and for a window that cannot be reached.
std::unique_ptr<DrawingSurface> OpenWindowSurface(HWND window);

}  // namespace wp
