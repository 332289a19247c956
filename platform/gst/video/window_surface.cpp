/*
 * Asks the Wayland lookup first and takes the handle for an X11 id only when that finds nothing.
 */
#include "window_surface.h"

#include <cstdint>

#include "wayland_surface.h"
#include "wayland_windows.h"
#include "x11_surface.h"

namespace wp {

std::unique_ptr<DrawingSurface> OpenWindowSurface(HWND window) {
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
  if (FindWaylandWindow(window, &display, &surface)) return WaylandSurface::Open(display, surface);
  const uintptr_t id = reinterpret_cast<uintptr_t>(window);
  // A wider value would be cut down to another window's id by the cast.
  if (id != 0 && id <= UINT32_MAX) return X11Surface::Open(static_cast<uint32_t>(id));
  return nullptr;
}

}  // namespace wp
