// A Wayland host of a test's own, as an application would be one: its own
// connection to the test's compositor, its objects on the default queue,
// and a fullscreen xdg_toplevel whose surface it paints in a colour of its
// choosing. It may dispatch its queue on a thread of its own, or not at all.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_window.h"  // Rgb

struct wl_array;
struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;

namespace wp::test {

class WaylandHost {
 public:
  // Null when the compositor at `socket` cannot be reached, lacks a shell,
  // or does not show the window.
  static std::unique_ptr<WaylandHost> Connect(const std::string& socket, Rgb colour);
  ~WaylandHost();
  WaylandHost(const WaylandHost&) = delete;
  WaylandHost& operator=(const WaylandHost&) = delete;

  wl_display* display() const { return display_; }
  // The toplevel's surface, the size the compositor gave it (its output's).
  wl_surface* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The host's own commit of its surface with a new buffer of `colour`.
  void Paint(Rgb colour);
  // A sub-surface of the host's own at x, y of the toplevel, `colour`, for a
  // player of its own: shown once the toplevel commits (done here).
  wl_surface* AddChild(int x, int y, int width, int height, Rgb colour);

  // The host's round trip on its default queue; false once the display failed.
  bool Roundtrip();
  // The display's error, 0 while it works.
  int Error() const;
  // Dispatches the default queue on a thread of the host's own, as a
  // toolkit's main loop does, until StopDispatching(). Counts what it dispatched.
  void StartDispatching();
  void StopDispatching();
  long dispatched() const { return dispatched_.load(); }

 private:
  WaylandHost() = default;
  wl_buffer* Buffer(int width, int height, Rgb colour);
  void DispatchLoop();

  static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
  static void OnPing(void* data, xdg_wm_base* base, uint32_t serial);
  static void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial);
  static void OnToplevelConfigure(void* data, xdg_toplevel* toplevel, int32_t width,
                                  int32_t height, wl_array* states);
  static void OnToplevelClose(void*, xdg_toplevel*) {}
  static void OnRelease(void* data, wl_buffer* buffer);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_subcompositor* subcompositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* shell_ = nullptr;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int pendingWidth_ = 0;
  int pendingHeight_ = 0;
  bool configured_ = false;
  std::mutex buffersMutex_;  // releases come on whichever thread dispatches
  std::vector<wl_buffer*> buffers_;  // not yet released
  std::vector<wl_surface*> children_;
  std::vector<wl_subsurface*> subsurfaces_;

  int wakeFd_ = -1;
  std::thread dispatcher_;
  std::atomic<long> dispatched_{0};
};

}  // namespace wp::test
