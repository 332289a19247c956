// One X connection per display, shared by every surface of the process: a
// server takes a few hundred clients, and players that each took one would
// use them up for every program on the display. It goes with the last
// surface that holds it.
//
// Surfaces draw from many threads at once. Every request is sent under the
// connection's lock and noted with the surface that sent it, so an error
// (which names only the request) reaches that surface; events reach the
// surfaces of the window or segment they name. What arrives waits in each
// surface's inbox until that surface takes it, on its own thread. One
// thread at a time waits on the socket, for everyone.
//
// No call waits on the server for more than the time it is given, and
// nothing is written to a socket that cannot take it at once.
#pragma once

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace wp {

class X11Connection {
 public:
  using ClientId = uint64_t;
  // A server that has not taken a surface's picture, or the socket what is
  // queued, in this time has stopped reading.
  static constexpr int kStalledMs = 2000;

  // What the server told one surface.
  struct Notice {
    enum Kind : uint8_t { Configure, Destroy, ShmCompletion, Error };
    Kind kind = Error;
    uint8_t errorCode = 0;
    uint8_t majorCode = 0;
    uint16_t width = 0;  // Configure: the window's new size
    uint16_t height = 0;
    uint32_t sequence = 0;  // Error: the request it answers
    uint32_t resource = 0;  // Error: the id it names
  };

  // The display's connection (empty: $DISPLAY), made when there is none
  // that works. Null when the display cannot be reached within `timeoutMs`.
  static std::shared_ptr<X11Connection> Get(const std::string& display, int timeoutMs);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  const xcb_setup_t* setup() const { return xcb_get_setup(c_); }
  uint32_t GenerateId() { return xcb_generate_id(c_); }
  size_t maxRequestBytes() const { return maxRequestBytes_; }
  bool shmPresent() const { return shmPresent_; }
  uint8_t shmOpcode() const { return shmOpcode_; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  // The socket has not taken what was queued for that long: the server has
  // stopped reading, and nothing more is written until it takes it.
  bool stalled();

  // A surface drawing into `window`: the window's size changes and its end
  // go to it from now on.
  ClientId AddClient(uint32_t window);
  // Its notices and ids are dropped; with the window's last surface, so is
  // our interest in the window's events.
  void RemoveClient(ClientId client);
  // Errors naming `id` (a GC, a segment), and a segment's completions, go to `client`.
  void OwnResource(ClientId client, uint32_t id);
  void DisownResource(uint32_t id);

  // Queues the request that `send` makes (given the raw connection, it
  // returns the cookie's sequence) as `client`'s. Nothing is flushed.
  template <class Send>
  unsigned Request(ClientId client, Send send) {
    Lock lock(this);
    const unsigned sequence = send(c_);
    Note_locked(client, sequence);
    return sequence;
  }
  // The same, flushed with it, once the socket can take it (at most until
  // `deadlineMs`, then nothing is sent and the result is 0).
  template <class Send>
  unsigned RequestWhenWritable(ClientId client, int64_t deadlineMs, Send send) {
    Lock lock(this);
    if (!WaitWritable(lock, deadlineMs)) return 0;
    const unsigned sequence = send(c_);
    Note_locked(client, sequence);
    xcb_flush(c_);
    return sequence;
  }
  // Sends what is queued once the socket can take it, within `timeoutMs`.
  bool FlushWithin(int timeoutMs);

  // The reply to request `sequence` (freed by the caller), or null when it
  // failed (its error then waits in the client's inbox) or at `deadlineMs`.
  void* AwaitReply(ClientId client, unsigned sequence, int64_t deadlineMs);
  // Whether request `sequence` has been answered; its reply is dropped.
  bool Answered(ClientId client, unsigned sequence);
  void DiscardReply(unsigned sequence);
  // Until `client` has notices waiting or, with `sequence` set, that request
  // has been answered (then *answered is set and its reply dropped). False
  // at `deadlineMs`.
  bool WaitForNotice(ClientId client, int64_t deadlineMs, unsigned sequence = 0,
                     bool* answered = nullptr);
  // Reads what the server sent, and hands the client its notices.
  std::vector<Notice> TakeNotices(ClientId client);

  static int64_t NowMs();

 private:
  // The connection's lock. Any xcb call made under it may have read the
  // socket, taking what the thread waiting there waits for: that thread is
  // woken whenever the lock is let go, and looks again.
  class Lock {
   public:
    explicit Lock(X11Connection* connection) : connection_(connection), lock_(connection->mutex_) {}
    ~Lock() {
      if (lock_.owns_lock()) connection_->WakeReader_locked();
    }
    void unlock() {
      connection_->WakeReader_locked();
      lock_.unlock();
    }
    void lock() { lock_.lock(); }
    std::unique_lock<std::mutex>& get() { return lock_; }

   private:
    X11Connection* const connection_;
    std::unique_lock<std::mutex> lock_;
  };

  struct Client {
    uint32_t window = 0;
    std::vector<Notice> inbox;
  };
  struct Sent {
    unsigned sequence;
    ClientId client;
  };

  X11Connection(xcb_connection_t* connection, int wakeFd);
  static std::shared_ptr<X11Connection> Connect(const std::string& display, int timeoutMs);

  void Note_locked(ClientId client, unsigned sequence);
  // Reads the socket and hands out everything that came.
  void Pump_locked();
  // Hands out what an earlier read left queued, reading nothing.
  void RouteQueued_locked();
  void Prune_locked();
  void WakeReader_locked();
  void Route_locked(const xcb_generic_event_t* event);
  void Deliver_locked(const xcb_generic_error_t* error, ClientId fallback);
  void ToWindow_locked(uint32_t window, const Notice& notice);
  void Answer_locked(ClientId client, unsigned sequence, xcb_generic_error_t* error);
  bool TryAnswer_locked(ClientId client, unsigned sequence);
  void Completed_locked(unsigned sequence);
  // Waits for the socket on behalf of every waiter; false at the deadline.
  bool WaitReadable(Lock& lock, int64_t deadlineMs);
  bool WaitWritable(Lock& lock, int64_t deadlineMs);

  xcb_connection_t* const c_;
  const int wakeFd_;  // wakes the thread that waits on the socket
  size_t maxRequestBytes_ = 0;
  bool shmPresent_ = false;
  uint8_t shmOpcode_ = 0;
  uint8_t shmFirstEvent_ = 0;

  std::mutex mutex_;  // guards what follows, and every use of c_ but the setup
  std::condition_variable answered_;
  bool reading_ = false;  // a thread waits on the socket
  ClientId nextClient_ = 1;
  std::unordered_map<ClientId, Client> clients_;
  std::unordered_multimap<uint32_t, ClientId> windows_;
  std::unordered_map<uint32_t, ClientId> resources_;
  std::deque<Sent> sent_;  // requests whose errors may still come, oldest first
  unsigned completed_ = 0;  // every request before it has been answered
  bool haveCompleted_ = false;
  int64_t refusedSinceMs_ = 0;  // the socket has not taken what is queued since
};

}  // namespace wp
