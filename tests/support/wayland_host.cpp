/*
 * Acts as a small Wayland application: it binds the compositor's globals, shows a fullscreen
 * window filled with one colour, and can add coloured sub-surfaces to it. Connect does the setup
 * in protocol order and hands out a host only once the window has a size and the compositor has
 * answered. Painting takes fresh shared memory buffers, which stay listed until their release
 * event or the destructor destroys them. Events run on whichever thread dispatches the default
 * queue, so a mutex guards that list between a caller who paints and the dispatcher thread.
 */
#include "support/wayland_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace wp::test {

void WaylandHost::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                           uint32_t version) {
  auto* self = static_cast<WaylandHost*>(data);
  // Binding above the announced version is a protocol error, so the compositor is bound at the
  // lower of its version and 4: an announced 5 gives 4, an announced 3 gives 3. The other globals
  // are bound at 1, which any announcement covers.
  if (!strcmp(interface, wl_compositor_interface.name))
    self->compositor_ = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, version < 4 ? version : 4));
  else if (!strcmp(interface, wl_subcompositor_interface.name))
    self->subcompositor_ = static_cast<wl_subcompositor*>(
        wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
  else if (!strcmp(interface, wl_shm_interface.name))
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (!strcmp(interface, xdg_wm_base_interface.name))
    self->shell_ =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}

void WaylandHost::OnPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }

void WaylandHost::OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                                      wl_array*) {
  // The size counts only when xdg_surface.configure closes the sequence, so it waits in the
  // pending fields for OnSurfaceConfigure.
  auto* self = static_cast<WaylandHost*>(data);
  self->pendingWidth_ = width;
  self->pendingHeight_ = height;
}

void WaylandHost::OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto* self = static_cast<WaylandHost*>(data);
  xdg_surface_ack_configure(surface, serial);
  // A zero size leaves the choice to the client; the host then keeps the size it had. If that is
  // still 0 x 0, Connect gives up.
  if (self->pendingWidth_ > 0 && self->pendingHeight_ > 0) {
    self->width_ = self->pendingWidth_;
    self->height_ = self->pendingHeight_;
  }
  self->configured_ = true;
}

// A host's buffer lives until the compositor lets it go, or the host goes.
void WaylandHost::OnRelease(void* data, wl_buffer* buffer) {
  auto* self = static_cast<WaylandHost*>(data);
  std::lock_guard<std::mutex> lock(self->buffersMutex_);
  // Taken off the list before it is destroyed, or the destructor would destroy the same buffer
  // again.
  self->buffers_.erase(std::remove(self->buffers_.begin(), self->buffers_.end(), buffer),
                       self->buffers_.end());
  wl_buffer_destroy(buffer);
}

std::unique_ptr<WaylandHost> WaylandHost::Connect(const std::string& socket, Rgb colour) {
  std::unique_ptr<WaylandHost> host(new WaylandHost());
  host->display_ = wl_display_connect(socket.c_str());
  if (!host->display_) return nullptr;
  host->registry_ = wl_display_get_registry(host->display_);
  static const wl_registry_listener registry = {OnGlobal, OnGlobalRemove};
  wl_registry_add_listener(host->registry_, &registry, host.get());
  if (wl_display_roundtrip(host->display_) < 0 || !host->compositor_ || !host->subcompositor_ ||
      !host->shm_ || !host->shell_)
    return nullptr;
  static const xdg_wm_base_listener shell = {OnPing};
  xdg_wm_base_add_listener(host->shell_, &shell, host.get());

  host->surface_ = wl_compositor_create_surface(host->compositor_);
  host->xdgSurface_ = xdg_wm_base_get_xdg_surface(host->shell_, host->surface_);
  static const xdg_surface_listener surfaceListener = {OnSurfaceConfigure};
  xdg_surface_add_listener(host->xdgSurface_, &surfaceListener, host.get());
  host->toplevel_ = xdg_surface_get_toplevel(host->xdgSurface_);
  static const xdg_toplevel_listener toplevelListener = {OnToplevelConfigure, OnToplevelClose,
                                                         nullptr, nullptr};
  xdg_toplevel_add_listener(host->toplevel_, &toplevelListener, host.get());
  xdg_toplevel_set_title(host->toplevel_, "windowplay test host");
  // Fullscreen: at the output's origin, whatever the shell's placement.
  xdg_toplevel_set_fullscreen(host->toplevel_, nullptr);
  // This first commit carries no buffer: xdg-shell wants a configure acknowledged before one is
  // attached. The loop below waits for that configure.
  wl_surface_commit(host->surface_);
  while (!host->configured_)
    if (wl_display_dispatch(host->display_) < 0) return nullptr;
  if (host->width_ <= 0 || host->height_ <= 0) return nullptr;
  host->Paint(colour);
  if (!host->Roundtrip()) return nullptr;
  return host;
}

WaylandHost::~WaylandHost() {
  // The dispatcher must be gone before the objects and the display it uses. Connect also drops
  // half-built hosts, hence the null checks below.
  StopDispatching();
  if (!display_) return;
  // Roles go before their surfaces, and the xdg surface before the shell that made it, as the
  // protocols ask.
  for (wl_subsurface* s : subsurfaces_) wl_subsurface_destroy(s);
  for (wl_surface* s : children_) wl_surface_destroy(s);
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
  if (surface_) wl_surface_destroy(surface_);
  for (wl_buffer* buffer : buffers_) wl_buffer_destroy(buffer);
  if (shell_) xdg_wm_base_destroy(shell_);
  if (shm_) wl_shm_destroy(shm_);
  if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  if (!Error()) wl_display_roundtrip(display_);  // libwayland 1.21 may spin in one on a failed display
  wl_display_disconnect(display_);
}

wl_buffer* WaylandHost::Buffer(int width, int height, Rgb colour) {
  // Four bytes a pixel and no padding between rows: 100 x 50 gives a stride of 400 and a size of
  // 20000.
  const int stride = width * 4;
  const size_t size = static_cast<size_t>(stride) * height;
  const int fd = memfd_create("test-host", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // The top byte is unused in XRGB; red, green and blue follow: 255, 128, 0 gives 0xffff8000.
  const uint32_t pixel = 0xff000000u | (uint32_t{colour.r} << 16) | (uint32_t{colour.g} << 8) |
                         colour.b;
  auto* words = static_cast<uint32_t*>(data);
  for (size_t i = 0; i < size / 4; ++i) words[i] = pixel;
  munmap(data, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(size));
  // libwayland duplicated the descriptor when it took the request, and the buffer keeps the pool's
  // memory alive after the pool is destroyed, so neither is needed from here on.
  close(fd);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  static const wl_buffer_listener listener = {OnRelease};
  wl_buffer_add_listener(buffer, &listener, this);
  std::lock_guard<std::mutex> lock(buffersMutex_);
  buffers_.push_back(buffer);
  return buffer;
}

void WaylandHost::Paint(Rgb colour) {
  wl_buffer* buffer = Buffer(width_, height_, colour);
  if (!buffer) return;
  wl_surface_attach(surface_, buffer, 0, 0);
  wl_surface_damage(surface_, 0, 0, width_, height_);
  wl_surface_commit(surface_);
  wl_display_flush(display_);
}

wl_surface* WaylandHost::AddChild(int x, int y, int width, int height, Rgb colour) {
  wl_surface* child = wl_compositor_create_surface(compositor_);
  wl_subsurface* sub = wl_subcompositor_get_subsurface(subcompositor_, child, surface_);
  wl_subsurface_set_position(sub, x, y);
  // Desynchronised, so that a later commit of the child alone shows without waiting for one of the
  // toplevel.
  wl_subsurface_set_desync(sub);
  wl_buffer* buffer = Buffer(width, height, colour);
  wl_surface_attach(child, buffer, 0, 0);
  wl_surface_damage(child, 0, 0, width, height);
  wl_surface_commit(child);
  wl_surface_commit(surface_);  // applies the child's place
  children_.push_back(child);
  subsurfaces_.push_back(sub);
  Roundtrip();
  return child;
}

bool WaylandHost::Roundtrip() { return wl_display_roundtrip(display_) >= 0; }

int WaylandHost::Error() const { return wl_display_get_error(display_); }

void WaylandHost::StartDispatching() {
  if (dispatcher_.joinable()) return;
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  dispatcher_ = std::thread([this] { DispatchLoop(); });
}

void WaylandHost::StopDispatching() {
  if (!dispatcher_.joinable()) return;
  // The loop sleeps in poll without a timeout, so the eventfd has to wake it. It is closed only
  // after the join, since the thread polls it until then.
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  dispatcher_.join();
  close(wakeFd_);
  wakeFd_ = -1;
}

// A toolkit's loop: prepare, flush, poll, read or cancel, dispatch.
void WaylandHost::DispatchLoop() {
  for (;;) {
    // Preparing fails while the queue holds events, so these are dispatched first. Once it
    // succeeds, this thread must read or cancel, or other threads reading the display would block.
    while (wl_display_prepare_read(display_) != 0) {
      const int n = wl_display_dispatch_pending(display_);
      if (n < 0) return;
      dispatched_ += n;
    }
    wl_display_flush(display_);
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // An interrupted poll leaves both revents at 0, so it falls through to the cancel below and
    // the loop goes round again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      return;
    }
    if (fds[1].revents) {
      wl_display_cancel_read(display_);
      return;
    }
    if (fds[0].revents) {
      if (wl_display_read_events(display_) < 0) return;
    } else {
      wl_display_cancel_read(display_);
    }
    const int n = wl_display_dispatch_pending(display_);
    if (n < 0) return;
    dispatched_ += n;
  }
}

}  // namespace wp::test
