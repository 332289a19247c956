/*
 * Relays Wayland traffic between clients and one upstream compositor on a single thread, leaving
 * out the registry announcements of the hidden interfaces. The constructor starts listening and
 * then the thread, where Run polls the listening socket, the wake descriptor and both ends of each
 * link. Client bytes are forwarded before they are parsed, and parsing only learns which object
 * ids are registries; server bytes are held until a message is whole, so that it can be dropped.
 * Descriptors queue beside the bytes and leave with the next bytes sent their way.
 */
#include "support/wayland_proxy.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>

namespace wp::test {
namespace {

constexpr size_t kMaxFds = 28;  // libwayland's limit per message
constexpr uint32_t kDisplayId = 1;
constexpr uint16_t kGetRegistry = 1;  // wl_display.get_registry(new_id)
constexpr uint16_t kGlobal = 0;       // wl_registry.global(name, interface, version)

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Reads what is there, descriptors appended to `fds`; false at the end.
bool Receive(int from, std::vector<uint8_t>* bytes, std::vector<int>* fds) {
  uint8_t buffer[16384];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  iovec io{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The length counts the control header too, so CMSG_LEN(0) comes off first: with 4-byte ints,
    // 8 bytes of payload are 2 descriptors.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const int* received = reinterpret_cast<const int*>(CMSG_DATA(c));
    fds->insert(fds->end(), received, received + count);
  }
  bytes->insert(bytes->end(), buffer, buffer + n);
  return true;
}

// Sends `bytes` with `fds` (at most kMaxFds a message, the rest after);
// closes the descriptors sent. False when the peer is gone.
bool Send(int to, const uint8_t* bytes, size_t size, std::vector<int>* fds) {
  size_t sent = 0;
  // A message may take only part of the bytes, so the loop goes on from `sent`. Of 30 descriptors
  // the first message carries 28 and the next 2, if bytes are left to carry them.
  while (sent < size || !fds->empty()) {
    const size_t count = std::min(fds->size(), kMaxFds);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec io{const_cast<uint8_t*>(bytes + sent), size - sent};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (count) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * count);
      memcpy(CMSG_DATA(c), fds->data(), sizeof(int) * count);
    }
    if (io.iov_len == 0) return true;  // descriptors ride with bytes only
    const ssize_t n = sendmsg(to, &message, MSG_NOSIGNAL);
    if (n <= 0) return false;
    // After a successful sendmsg the kernel holds its own references for the receiver, so these
    // are closed and leave the queue; after a short send the rest of the bytes must not carry them
    // again.
    for (size_t i = 0; i < count; ++i) close((*fds)[i]);
    fds->erase(fds->begin(), fds->begin() + static_cast<std::ptrdiff_t>(count));
    sent += static_cast<size_t>(n);
  }
  return true;
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  // Read in the host's byte order, which is the one Wayland uses on the wire. The caller makes
  // sure that four bytes are there.
  uint32_t word;
  memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

}  // namespace

// One client and its connection to the compositor.
struct WaylandProxy::Link {
  int client = -1;
  int server = -1;
  std::vector<uint8_t> fromClient, fromServer;  // bytes not yet forwarded
  std::vector<int> clientFds, serverFds;        // descriptors not yet forwarded
  std::set<uint32_t> registries;

  ~Link() {
    // Descriptors received but not passed on still belong to the proxy. Closing both sockets lets
    // each peer see the end.
    for (int fd : clientFds) close(fd);
    for (int fd : serverFds) close(fd);
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

WaylandProxy::WaylandProxy(const std::string& upstream, std::vector<std::string> hidden)
    : upstream_(upstream), hidden_(std::move(hidden)) {
  // With the pid, this counter keeps the paths of several proxies apart, between processes and
  // within one.
  static std::atomic<int> count{0};
  const std::string path = upstream + "-proxy-" + std::to_string(getpid()) + "-" +
                           std::to_string(count++);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of exactly the array's size is refused too, as its closing zero needs a byte.
  if (path.size() >= sizeof address.sun_path) return;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // A socket file left at this path would make bind fail.
  unlink(path.c_str());
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 8) != 0)
    return;
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  // Set only once listening works, so an empty socket() tells of failure. The thread starts last,
  // when the descriptors it polls are in place.
  socket_ = path;
  thread_ = std::thread([this] { Run(); });
}

WaylandProxy::~WaylandProxy() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    // Joined before the descriptors are closed, because Run polls them until it sees the wake.
    thread_.join();
  }
  if (listenFd_ >= 0) close(listenFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  if (!socket_.empty()) unlink(socket_.c_str());
}

void WaylandProxy::Run() {
  std::vector<std::unique_ptr<Link>> links;
  for (;;) {
    // Built anew each round: link i has its client at 2 + 2 * i and its server right after, so
    // link 1 is at 4 and 5.
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& link : links) {
      fds.push_back({link->client, POLLIN, 0});
      fds.push_back({link->server, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = client >= 0 ? Connect(upstream_) : -1;
      if (server >= 0) {
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        links.push_back(std::move(link));
      } else if (client >= 0) {
        close(client);
      }
      continue;  // the poll set changed
    }
    // Ended links are erased after the loop; erasing inside it would shift later links away from
    // their poll entries.
    std::vector<Link*> ended;
    for (size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      const short fromClient = fds[2 + 2 * i].revents;
      const short fromServer = fds[3 + 2 * i].revents;
      bool open = true;
      if (fromClient) {
        // Requests pass at once; whole ones are read for get_registry.
        const size_t before = link.fromClient.size();
        // Bytes ahead of `before` went out in an earlier round and are kept only to complete a
        // split request, so sending starts after them.
        open = Receive(link.client, &link.fromClient, &link.clientFds) &&
               Send(link.server, link.fromClient.data() + before, link.fromClient.size() - before,
                    &link.clientFds);
        size_t at = 0;
        while (open && link.fromClient.size() - at >= 8) {
          // A message starts with the object's id, then a word with the size in its upper half and
          // the opcode in its lower: 0x000c0001 is 12 bytes with opcode 1, which on object 1 is
          // get_registry. The new registry's id follows at 8.
          const uint32_t object = Word(link.fromClient, at);
          const uint32_t header = Word(link.fromClient, at + 4);
          const size_t size = header >> 16;
          if (size < 8 || link.fromClient.size() - at < size) break;
          if (object == kDisplayId && (header & 0xffff) == kGetRegistry && size >= 12)
            link.registries.insert(Word(link.fromClient, at + 8));
          at += size;
        }
        link.fromClient.erase(link.fromClient.begin(),
                              link.fromClient.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (open && fromServer) {
        // Events pass whole, but the hidden globals' announcements.
        open = Receive(link.server, &link.fromServer, &link.serverFds);
        std::vector<uint8_t> out;
        size_t at = 0;
        while (open && link.fromServer.size() - at >= 8) {
          const uint32_t object = Word(link.fromServer, at);
          const uint32_t header = Word(link.fromServer, at + 4);
          const size_t size = header >> 16;
          if (size < 8 || link.fromServer.size() - at < size) break;
          bool hide = false;
          if (link.registries.count(object) && (header & 0xffff) == kGlobal && size >= 16) {
            // The global's name is at 8, the string's length at 12 and its text at 16. The length
            // counts the closing zero: wl_shm has 7, hence length - 1 below. This event carries no
            // descriptors, so dropping it strands none.
            const uint32_t length = Word(link.fromServer, at + 12);
            if (length > 0 && 16 + length <= size) {
              const std::string interface(
                  reinterpret_cast<const char*>(link.fromServer.data() + at + 16), length - 1);
              for (const std::string& h : hidden_) hide = hide || interface == h;
            }
          }
          if (!hide)
            out.insert(out.end(), link.fromServer.begin() + static_cast<std::ptrdiff_t>(at),
                       link.fromServer.begin() + static_cast<std::ptrdiff_t>(at + size));
          at += size;
        }
        link.fromServer.erase(link.fromServer.begin(),
                              link.fromServer.begin() + static_cast<std::ptrdiff_t>(at));
        // With all events hidden or incomplete there is nothing to send, and descriptors wait in
        // serverFds for later bytes.
        if (open && !out.empty()) open = Send(link.client, out.data(), out.size(), &link.serverFds);
      }
      if (!open) ended.push_back(&link);
    }
    for (Link* link : ended)
      for (auto it = links.begin(); it != links.end(); ++it)
        if (it->get() == link) {
          links.erase(it);
          break;
        }
  }
}

}  // namespace wp::test
