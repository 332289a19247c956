// The export of Linux builds alone: opening into a host's Wayland surface.
// The pair travels to the video renderer as a window handle of its own.
#include "wayland_windows.h"
#include "windowplay.h"

extern "C" {

HRESULT WINDOWPLAY_CALL letsplayfileWayland(const char* path, struct wl_display* display,
                                            struct wl_surface* surface, CPlayer** player) {
  if (path == NULL || display == NULL || surface == NULL || player == NULL) {
    return E_POINTER;
  }
  HWND window = wp::WaylandWindowHandle(display, surface);
  if (window == NULL) {
    return E_OUTOFMEMORY;
  }
  return letsplayfile(path, window, player);
}

}  // extern "C"
