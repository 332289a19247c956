// Between a compositor and the clients that connect here: every message
// passes as it is, with its descriptors, but the announcements of the
// globals named to hide. The clients behind it see a compositor without
// them (Weston cannot be told to leave wp_viewporter out).
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wp::test {

class WaylandProxy {
 public:
  // Listens beside `upstream` (a socket's path); hides the globals of the
  // interfaces in `hidden`.
  WaylandProxy(const std::string& upstream, std::vector<std::string> hidden);
  ~WaylandProxy();
  WaylandProxy(const WaylandProxy&) = delete;
  WaylandProxy& operator=(const WaylandProxy&) = delete;

  // The path clients connect to; "" when it could not listen.
  const std::string& socket() const { return socket_; }

 private:
  struct Link;
  void Run();

  const std::string upstream_;
  const std::vector<std::string> hidden_;
  std::string socket_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace wp::test
