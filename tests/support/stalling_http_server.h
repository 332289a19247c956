// An HTTP server on 127.0.0.1 for tests, serving one file. Every answer
// announces 100 GB. Until Stall() it sends the whole file and then keeps
// the connection open without a byte more, as a server that has more to
// come; after Stall() it sends the header and a set number of bytes, then
// nothing, or sends the file a few bytes at a time.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wp::test {

class StallingHttpServer {
 public:
  explicit StallingHttpServer(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    body_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingHttpServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : senders_) t.join();
    for (int fd : connections_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  StallingHttpServer(const StallingHttpServer&) = delete;
  StallingHttpServer& operator=(const StallingHttpServer&) = delete;

  bool ok() const { return port_ != 0 && !body_.empty(); }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // From now on each answer carries the first `bytes` of the file and then
  // nothing; with a `pace`, `bytes` at a time every `pace` until the file has gone.
  void Stall(size_t bytes, std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = true;
    stallBytes_ = bytes;
    pace_ = pace;
  }
  int requests() const { return requests_; }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.push_back(fd);
      if (!ReadRequest(fd)) continue;
      ++requests_;
      std::string header =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: 100000000000\r\nAccept-Ranges: none\r\n\r\n";
      Send(fd, header.data(), header.size());
      bool stalled;
      size_t bytes;
      std::chrono::milliseconds pace;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled = stalled_;
        bytes = stallBytes_;
        pace = pace_;
      }
      if (!stalled) {
        Send(fd, body_.data(), body_.size());
      } else if (pace.count() == 0) {
        Send(fd, body_.data(), std::min(bytes, body_.size()));
      } else {
        senders_.emplace_back([this, fd, bytes, pace] { Trickle(fd, bytes, pace); });
      }
    }
  }
  bool ReadRequest(int fd) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      request.append(chunk, static_cast<size_t>(n));
    }
    return !stopping_;
  }
  void Trickle(int fd, size_t bytes, std::chrono::milliseconds pace) {
    for (size_t sent = 0; sent < body_.size() && !stopping_;) {
      size_t n = std::min(bytes, body_.size() - sent);
      if (!Send(fd, body_.data() + sent, n)) return;
      sent += n;
      for (auto until = std::chrono::steady_clock::now() + pace;
           std::chrono::steady_clock::now() < until && !stopping_;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static bool Send(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::vector<char> body_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  bool stalled_ = false;
  size_t stallBytes_ = 0;
  std::chrono::milliseconds pace_{0};
  // Touched by the serving thread alone until it has been joined.
  std::vector<int> connections_;
  std::vector<std::thread> senders_;
};

}  // namespace wp::test
