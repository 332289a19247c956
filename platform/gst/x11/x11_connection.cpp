#include "x11_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "fork_guard.h"

namespace wp {
namespace {

// Requests whose errors can still come: far more than are ever in flight.
constexpr size_t kMaxSent = 4096;

bool Before(unsigned a, unsigned b) { return static_cast<int32_t>(a - b) < 0; }

bool SocketReady(xcb_connection_t* c, short events, int timeoutMs) {
  pollfd fd{xcb_get_file_descriptor(c), events, 0};
  const int n = poll(&fd, 1, timeoutMs);
  return n > 0 && (fd.revents & events);
}

}  // namespace

int64_t X11Connection::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// The connections of the process, by display.
struct Registry {
  struct Slot {
    std::mutex mutex;  // one connection attempt at a time per display
    std::weak_ptr<X11Connection> connection;
  };
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots;
};
// Never destroyed: surfaces may outlive static destruction.
Registry* g_registry = nullptr;
std::once_flag g_registryMade;

// A child made by fork() shares its parent's sockets: a request it sent on
// one would interleave with the parent's, and a disconnect would end the
// parent's connection too. The child starts a registry of its own; the
// parent's, and its connections, are left untouched there.
void NewRegistryInChild() { g_registry = new Registry; }

Registry& Connections() {
  std::call_once(g_registryMade, [] {
    g_registry = new Registry;
    GuardAcrossFork(nullptr, NewRegistryInChild);
  });
  return *g_registry;
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::Get(const std::string& display, int timeoutMs) {
  Registry& registry = Connections();
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return nullptr;
    name = env;
  }
  std::shared_ptr<Registry::Slot> slot;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::shared_ptr<Registry::Slot>& entry = registry.slots[name];
    if (!entry) entry = std::make_shared<Registry::Slot>();
    slot = entry;
  }
  std::lock_guard<std::mutex> lock(slot->mutex);
  std::shared_ptr<X11Connection> connection = slot->connection.lock();
  if (connection && !connection->broken()) return connection;
  connection = Connect(name, timeoutMs);
  slot->connection = connection;
  return connection;
}

// xcb_connect and xcb's own reply waits have no deadline: they run on a
// thread of their own, abandoned (and left to clean up) when they overrun.
std::shared_ptr<X11Connection> X11Connection::Connect(const std::string& display, int timeoutMs) {
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    std::shared_ptr<X11Connection> connection;
  };
  auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([attempt, display] {
      std::shared_ptr<X11Connection> connection;
      xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
      const int wake = xcb_connection_has_error(c) ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) {
        xcb_disconnect(c);
      } else {
        connection.reset(new X11Connection(c, wake));
        xcb_prefetch_extension_data(c, &xcb_shm_id);
        xcb_prefetch_maximum_request_length(c);
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
        if (shm && shm->present) {
          connection->shmPresent_ = true;
          connection->shmOpcode_ = shm->major_opcode;
          connection->shmFirstEvent_ = shm->first_event;
        }
        connection->maxRequestBytes_ = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
        if (connection->broken()) connection.reset();
      }
      std::lock_guard<std::mutex> lock(attempt->mutex);
      attempt->finished = true;
      if (!attempt->abandoned) attempt->connection = std::move(connection);
      attempt->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    return nullptr;
  }
  return std::move(attempt->connection);
}

X11Connection::X11Connection(xcb_connection_t* connection, int wakeFd)
    : c_(connection), wakeFd_(wakeFd) {}

X11Connection::~X11Connection() {
  xcb_disconnect(c_);
  close(wakeFd_);
}

bool X11Connection::stalled() {
  Lock lock(this);
  return refusedSinceMs_ != 0 && NowMs() - refusedSinceMs_ > kStalledMs;
}

// ---- Surfaces and what they own --------------------------------------------

// Selecting and unselecting a window's events happen under the lock with
// the registration, so a surface that comes as another goes keeps them.
X11Connection::ClientId X11Connection::AddClient(uint32_t window) {
  Lock lock(this);
  const ClientId id = nextClient_++;
  clients_[id].window = window;
  windows_.emplace(window, id);
  const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  Note_locked(id, xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &events).sequence);
  return id;
}

void X11Connection::RemoveClient(ClientId client) {
  Lock lock(this);
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  const uint32_t window = it->second.window;
  auto range = windows_.equal_range(window);
  for (auto w = range.first; w != range.second; ++w)
    if (w->second == client) {
      windows_.erase(w);
      break;
    }
  // A window that is gone answers with an error that nobody is sent.
  const uint32_t none = 0;
  if (windows_.count(window) == 0 && !broken())
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &none);
  clients_.erase(it);
  for (auto r = resources_.begin(); r != resources_.end();)
    r = r->second == client ? resources_.erase(r) : std::next(r);
  for (Sent& sent : sent_)
    if (sent.client == client) sent.client = 0;
}

void X11Connection::OwnResource(ClientId client, uint32_t id) {
  Lock lock(this);
  resources_[id] = client;
}

void X11Connection::DisownResource(uint32_t id) {
  Lock lock(this);
  resources_.erase(id);
}

void X11Connection::Note_locked(ClientId client, unsigned sequence) {
  sent_.push_back({sequence, client});
  if (sent_.size() > kMaxSent) sent_.pop_front();
}

// ---- Reading and routing ----------------------------------------------------

void X11Connection::Pump_locked() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
    Route_locked(event);
    Completed_locked(event->full_sequence);
    free(event);
  }
  Prune_locked();
}

void X11Connection::RouteQueued_locked() {
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
    Route_locked(event);
    Completed_locked(event->full_sequence);
    free(event);
  }
  Prune_locked();
}

// Every error for a request before the last one answered has been read.
void X11Connection::Prune_locked() {
  while (haveCompleted_ && !sent_.empty() && Before(sent_.front().sequence, completed_))
    sent_.pop_front();
}

void X11Connection::WakeReader_locked() {
  if (!reading_) return;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

void X11Connection::Route_locked(const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7f;
  Notice notice;
  if (type == 0) {
    Deliver_locked(reinterpret_cast<const xcb_generic_error_t*>(event), 0);
  } else if (type == XCB_CONFIGURE_NOTIFY) {
    auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    notice.kind = Notice::Configure;
    notice.width = configure->width;
    notice.height = configure->height;
    ToWindow_locked(configure->window, notice);
  } else if (type == XCB_DESTROY_NOTIFY) {
    notice.kind = Notice::Destroy;
    ToWindow_locked(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window, notice);
  } else if (shmPresent_ && type == shmFirstEvent_ + XCB_SHM_COMPLETION) {
    auto owner = resources_.find(reinterpret_cast<const xcb_shm_completion_event_t*>(event)->shmseg);
    notice.kind = Notice::ShmCompletion;
    if (owner != resources_.end()) clients_[owner->second].inbox.push_back(notice);
  }
}

// To the surface that sent the request; failing that, to the owner of the
// id it names (every surface of a window that is gone).
void X11Connection::Deliver_locked(const xcb_generic_error_t* error, ClientId fallback) {
  Notice notice;
  notice.kind = Notice::Error;
  notice.errorCode = error->error_code;
  notice.majorCode = error->major_code;
  notice.sequence = error->full_sequence;
  notice.resource = error->resource_id;
  ClientId owner = 0;
  bool sentByUs = false;  // by a surface since gone, when owner stays 0
  for (const Sent& sent : sent_)
    if (sent.sequence == error->full_sequence) {
      owner = sent.client;
      sentByUs = true;
    }
  if (!sentByUs) {
    if (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE) {
      ToWindow_locked(error->resource_id, notice);
      return;
    }
    auto it = resources_.find(error->resource_id);
    owner = it != resources_.end() ? it->second : fallback;
  }
  auto client = clients_.find(owner);
  if (client != clients_.end()) client->second.inbox.push_back(notice);
}

void X11Connection::ToWindow_locked(uint32_t window, const Notice& notice) {
  auto range = windows_.equal_range(window);
  for (auto it = range.first; it != range.second; ++it) clients_[it->second].inbox.push_back(notice);
}

void X11Connection::Completed_locked(unsigned sequence) {
  if (!haveCompleted_ || Before(completed_, sequence)) completed_ = sequence;
  haveCompleted_ = true;
}

std::vector<X11Connection::Notice> X11Connection::TakeNotices(ClientId client) {
  Lock lock(this);
  Pump_locked();
  std::vector<Notice> notices;
  auto it = clients_.find(client);
  if (it != clients_.end()) notices.swap(it->second.inbox);
  return notices;
}

// ---- Waiting ------------------------------------------------------------------

// The caller has looked at everything read so far: events handed out, its
// reply sought after the last read.
bool X11Connection::WaitReadable(Lock& lock, int64_t deadlineMs) {
  const int64_t left = deadlineMs - NowMs();
  if (left <= 0 || broken()) return false;
  if (reading_) {  // another thread waits on the socket and wakes us
    WakeReader_locked();  // what we read may be what it waits for
    answered_.wait_for(lock.get(), std::chrono::milliseconds(left));
    return true;
  }
  reading_ = true;
  lock.get().unlock();
  pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(left)) > 0 && (fds[1].revents & POLLIN)) {
    uint64_t count = 0;
    (void)!read(wakeFd_, &count, sizeof count);
  }
  lock.get().lock();
  reading_ = false;
  answered_.notify_all();
  return true;
}

// Linux reports a socket writable with most of its buffer free, so what one
// request adds never waits on a server that stops reading.
bool X11Connection::WaitWritable(Lock& lock, int64_t deadlineMs) {
  for (;;) {
    if (broken()) return false;
    if (SocketReady(c_, POLLOUT, 0)) {
      refusedSinceMs_ = 0;
      return true;
    }
    const int64_t now = NowMs();
    if (!refusedSinceMs_) refusedSinceMs_ = now;
    if (now >= deadlineMs) return false;
    lock.unlock();
    SocketReady(c_, POLLOUT, static_cast<int>(deadlineMs - now));
    lock.lock();
  }
}

bool X11Connection::FlushWithin(int timeoutMs) {
  Lock lock(this);
  if (!WaitWritable(lock, NowMs() + timeoutMs)) return false;
  xcb_flush(c_);
  return true;
}

void X11Connection::Answer_locked(ClientId client, unsigned sequence, xcb_generic_error_t* error) {
  if (error) Deliver_locked(error, client);
  free(error);
  Completed_locked(sequence);
  RouteQueued_locked();  // errors of the requests before it are in by now
}

bool X11Connection::TryAnswer_locked(ClientId client, unsigned sequence) {
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(c_, sequence, &reply, &error)) return false;
  free(reply);
  Answer_locked(client, sequence, error);
  return true;
}

void* X11Connection::AwaitReply(ClientId client, unsigned sequence, int64_t deadlineMs) {
  Lock lock(this);
  if (!WaitWritable(lock, deadlineMs)) {
    xcb_discard_reply(c_, sequence);
    return nullptr;
  }
  xcb_flush(c_);
  for (;;) {
    Pump_locked();
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c_, sequence, &reply, &error)) {
      Answer_locked(client, sequence, error);
      return reply;
    }
    RouteQueued_locked();  // what that read brought
    if (!WaitReadable(lock, deadlineMs)) {
      xcb_discard_reply(c_, sequence);
      return nullptr;
    }
  }
}

bool X11Connection::Answered(ClientId client, unsigned sequence) {
  Lock lock(this);
  return TryAnswer_locked(client, sequence);
}

void X11Connection::DiscardReply(unsigned sequence) {
  Lock lock(this);
  xcb_discard_reply(c_, sequence);
}

bool X11Connection::WaitForNotice(ClientId client, int64_t deadlineMs, unsigned sequence,
                                  bool* answered) {
  Lock lock(this);
  for (;;) {
    Pump_locked();
    if (sequence && TryAnswer_locked(client, sequence)) {
      *answered = true;
      return true;
    }
    RouteQueued_locked();  // what that read brought
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    if (!it->second.inbox.empty()) return true;
    if (!WaitReadable(lock, deadlineMs)) return false;
  }
}

}  // namespace wp
