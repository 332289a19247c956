// The library's side of a host's Wayland display, shared by every surface
// the process draws on that display: an event queue of the library's own,
// the globals it draws with, and one thread that reads and dispatches that
// queue. It goes with the last surface that holds it.
//
// The host's display is the host's: every object made here is made on our
// queue (through a wrapper of the display), so the host's default queue
// never receives one of our events and the host's thread never runs our
// handlers; nothing here dispatches the default queue or waits on it. The
// thread reads the socket by libwayland's protocol for several readers
// (prepare, poll, read or cancel), so a host that reads on its own threads
// is never blocked by it.
//
// No call waits on the compositor for more than the time it is given, and
// nothing is written to a socket that has not taken what came before:
// libwayland ends a display whose buffer overflows, the host's with it.
#pragma once

#include <wayland-client-core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct wl_compositor;
struct wl_subcompositor;
struct wl_shm;
struct wl_registry;
struct wp_viewporter;

namespace wp {

class WaylandConnection {
 public:
  // The connection to `display`, made when there is none that works. Null
  // when the compositor does not answer within `timeoutMs` or lacks what
  // the library draws with (wl_compositor, wl_subcompositor, wl_shm).
  static std::shared_ptr<WaylandConnection> Get(wl_display* display, int timeoutMs);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_compositor* compositor() const { return compositor_; }
  wl_subcompositor* subcompositor() const { return subcompositor_; }
  wl_shm* shm() const { return shm_; }
  // Null when the compositor has none: pictures are then scaled here.
  wp_viewporter* viewporter() const { return viewporter_; }

  // The display failed (the compositor went away, or ended the connection).
  bool broken() const;
  // Sends what is queued without waiting. False while the socket has not
  // taken everything queued before: the compositor has stopped reading, and
  // the caller sends nothing more this time.
  bool Flush();

  // Every event handler of the library's objects runs under this lock, on
  // the connection's thread. An object destroyed while holding it has no
  // handler running, and none will run for it.
  std::mutex& dispatchMutex() { return dispatch_; }

 private:
  explicit WaylandConnection(wl_display* display);
  bool Init(int timeoutMs);
  // Reads and dispatches the queue until `done`, the deadline (-1: none),
  // a failure or a wake-up; false unless `done`.
  bool DispatchUntil(const std::atomic<bool>& done, int64_t deadlineMs);
  void Run();
  void Stop();

  static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void OnGlobalRemove(void* data, wl_registry* registry, uint32_t name);

  wl_display* const display_;
  wl_event_queue* queue_ = nullptr;
  wl_display* wrapper_ = nullptr;  // the display, its objects made on queue_
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_subcompositor* subcompositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  wp_viewporter* viewporter_ = nullptr;

  std::mutex dispatch_;
  int wakeFd_ = -1;  // ends the thread's wait on the socket
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace wp
