// An HTTP server on 127.0.0.1 for tests, serving one file with its true
// length, as a plain web server does: either answering range requests (206
// with the range asked for) or, like a server that does not know them,
// answering every request with the whole file (200). It can also slow down
// past a point of the file, and drop every connection when told, refusing
// any after that: a server gone in the middle of a transfer.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wp::test {

class HttpFileServer {
 public:
  enum class Ranges { Answered, Ignored };

  HttpFileServer(const std::string& path, Ranges ranges) : ranges_(ranges) {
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
  ~HttpFileServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : connections_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  bool ok() const { return port_ != 0 && !body_.empty(); }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // Past byte `slowFrom` of the file, every answer goes on at `pace` bytes
  // per 100 ms.
  void SlowFrom(size_t slowFrom, size_t pace) {
    std::lock_guard<std::mutex> lock(mutex_);
    slowFrom_ = slowFrom;
    pace_ = pace;
    slowing_ = true;
  }
  // The server is gone: connections are closed before their next bytes,
  // and every later one is refused.
  void Drop() { gone_ = true; }
  // Requests that asked for a range, and requests in all.
  int rangeRequests() const { return rangeRequests_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (gone_) {
        close(fd);  // refused: the server is gone
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] {
        Answer(fd);
        close(fd);
      });
    }
  }
  void Answer(int fd) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      request.append(chunk, static_cast<size_t>(n));
    }
    ++requests_;
    const bool head = request.compare(0, 5, "HEAD ") == 0;
    size_t from = 0;
    size_t at = request.find("\r\nRange: bytes=");
    if (at == std::string::npos) at = request.find("\r\nrange: bytes=");
    if (at != std::string::npos) {
      ++rangeRequests_;
      if (ranges_ == Ranges::Answered) from = std::stoull(request.substr(at + 15));
    }
    if (from > body_.size()) from = body_.size();
    char header[256];
    if (from > 0 || (at != std::string::npos && ranges_ == Ranges::Answered)) {
      std::snprintf(header, sizeof header,
                    "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\n"
                    "Content-Length: %zu\r\nContent-Range: bytes %zu-%zu/%zu\r\n"
                    "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n",
                    body_.size() - from, from, body_.size() - 1, body_.size());
    } else {
      // No Accept-Ranges either way: such a server says nothing of them.
      std::snprintf(header, sizeof header,
                    "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: %zu\r\n"
                    "Connection: close\r\n\r\n",
                    body_.size());
    }
    if (!Send(fd, header, std::strlen(header)) || head) return;
    for (size_t sent = from; sent < body_.size() && !stopping_ && !gone_;) {
      size_t n = body_.size() - sent;
      size_t slowFrom = body_.size(), pace = n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slowing_) {
          slowFrom = slowFrom_;
          pace = pace_;
        }
      }
      const bool slow = sent >= slowFrom;
      if (slow) n = std::min(n, pace);
      if (sent < slowFrom) n = std::min(n, slowFrom - sent);
      if (!Send(fd, body_.data() + sent, n)) return;
      sent += n;
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

  const Ranges ranges_;
  std::vector<char> body_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};
  bool slowing_ = false;
  std::atomic<int> requests_{0};
  std::atomic<int> rangeRequests_{0};
  std::mutex mutex_;
  size_t slowFrom_ = 0;
  size_t pace_ = 0;
  std::vector<std::thread> connections_;
};

}  // namespace wp::test
