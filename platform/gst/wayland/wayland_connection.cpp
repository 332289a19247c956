#include "wayland_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "log.h"
#include "viewporter-client-protocol.h"

namespace wp {
namespace {

std::mutex g_connectionsMutex;
std::unordered_map<wl_display*, std::weak_ptr<WaylandConnection>>& Connections() {
  static auto* connections = new std::unordered_map<wl_display*, std::weak_ptr<WaylandConnection>>();
  return *connections;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void OnSyncDone(void* data, wl_callback*, uint32_t) {
  static_cast<std::atomic<bool>*>(data)->store(true);
}
const wl_callback_listener kSyncListener = {OnSyncDone};

}  // namespace

std::shared_ptr<WaylandConnection> WaylandConnection::Get(wl_display* display, int timeoutMs) {
  if (!display) return nullptr;
  std::lock_guard<std::mutex> lock(g_connectionsMutex);
  auto& connections = Connections();
  auto found = connections.find(display);
  if (found != connections.end()) {
    if (auto existing = found->second.lock()) return existing;
    connections.erase(found);
  }
  std::shared_ptr<WaylandConnection> connection(new WaylandConnection(display));
  if (!connection->Init(timeoutMs)) return nullptr;
  connections[display] = connection;
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {}

bool WaylandConnection::Init(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  if (wl_display_get_error(display_) != 0) {
    WP_LOG_INFO("wayland display %p: already failed (%s); nothing is drawn", display_,
                g_strerror(wl_display_get_error(display_)));
    return false;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  queue_ = wl_display_create_queue(display_);
  wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
  if (wakeFd_ < 0 || !queue_ || !wrapper_) return false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
  registry_ = wl_display_get_registry(wrapper_);
  if (!registry_) return false;
  static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
  wl_registry_add_listener(registry_, &listener, this);

  // Every global is announced before the answer to a sync sent after the
  // registry was asked for.
  std::atomic<bool> done{false};
  wl_callback* sync = wl_display_sync(wrapper_);
  if (!sync) return false;
  wl_callback_add_listener(sync, &kSyncListener, &done);
  const bool answered = DispatchUntil(done, deadline);
  wl_callback_destroy(sync);
  if (!answered) {
    WP_LOG_INFO("wayland display %p: the compositor did not answer within %d ms (%s)", display_,
                timeoutMs, broken() ? g_strerror(wl_display_get_error(display_)) : "timed out");
    return false;
  }
  if (!compositor_ || !subcompositor_ || !shm_) {
    WP_LOG_INFO("wayland display %p: no %s; nothing is drawn", display_,
                !compositor_ ? "wl_compositor" : !subcompositor_ ? "wl_subcompositor" : "wl_shm");
    return false;
  }
  if (!viewporter_)
    WP_LOG_INFO("wayland display %p: no wp_viewporter; pictures are scaled by the library",
                display_);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    WP_LOG_WARNING("wayland display %p: no thread to read the display", display_);
    return false;
  }
  return true;
}

WaylandConnection::~WaylandConnection() {
  Stop();
  if (viewporter_) wp_viewporter_destroy(viewporter_);
  if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  if (wrapper_) wl_proxy_wrapper_destroy(wrapper_);
  if (queue_) {
    Flush();
    wl_event_queue_destroy(queue_);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

void WaylandConnection::OnGlobal(void* data, wl_registry* registry, uint32_t name,
                                 const char* interface, uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  auto bind = [&](const wl_interface* type, uint32_t highest) {
    return wl_registry_bind(registry, name, type, std::min(version, highest));
  };
  if (!strcmp(interface, wl_compositor_interface.name) && !self->compositor_) {
    self->compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (!strcmp(interface, wl_subcompositor_interface.name) && !self->subcompositor_) {
    self->subcompositor_ = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
  } else if (!strcmp(interface, wl_shm_interface.name) && !self->shm_) {
    self->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (!strcmp(interface, wp_viewporter_interface.name) && !self->viewporter_) {
    self->viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
  }
}

// The globals drawn with are the compositor's own, which stay while it runs.
void WaylandConnection::OnGlobalRemove(void*, wl_registry*, uint32_t) {}

bool WaylandConnection::broken() const { return wl_display_get_error(display_) != 0; }

bool WaylandConnection::Flush() {
  if (wl_display_flush(display_) >= 0) return true;
  return false;  // EAGAIN: the rest goes with a later flush; else the display failed
}

bool WaylandConnection::DispatchUntil(const std::atomic<bool>& done, int64_t deadlineMs) {
  const int fd = wl_display_get_fd(display_);
  while (!done.load()) {
    // Events another thread read for our queue are dispatched before we
    // may wait on the socket.
    while (wl_display_prepare_read_queue(display_, queue_) != 0) {
      std::lock_guard<std::mutex> lock(dispatch_);
      if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
    }
    if (done.load()) {
      wl_display_cancel_read(display_);
      return true;
    }
    // A failed display says so from every call, but not from every call
    // at once: nothing is waited for on it.
    if (broken()) {
      wl_display_cancel_read(display_);
      return false;
    }
    bool wantWrite = false;
    if (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
      }
      wantWrite = true;  // flushed again once the socket takes more
    }
    int timeout = -1;
    if (deadlineMs >= 0) timeout = static_cast<int>(std::max<int64_t>(0, deadlineMs - NowMs()));
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display_);
      continue;
    }
    if (ready <= 0 || fds[1].revents) {  // the deadline, a failure, or a wake-up
      wl_display_cancel_read(display_);
      return false;
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      // Returns once every thread that prepared to read has read or given
      // up; the socket is readable for theirs too.
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
    }
    std::lock_guard<std::mutex> lock(dispatch_);
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  }
  return true;
}

void WaylandConnection::Run() {
  // Returns only when woken to stop, or once the display failed.
  const std::atomic<bool> never{false};
  DispatchUntil(never, -1);
  if (!stopping_.load() && broken())
    WP_LOG_INFO("wayland display %p: failed (%s); nothing more is drawn on it", display_,
                g_strerror(wl_display_get_error(display_)));
}

void WaylandConnection::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // Nonblocking and never read: only a counter at its limit refuses, and
    // then the thread is already woken.
  }
  thread_.join();
}

}  // namespace wp
