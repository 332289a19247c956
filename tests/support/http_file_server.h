// An HTTP server on 127.0.0.1 for tests, serving one file as a web server
// would: its true length, and byte ranges as the server is told to take them
// (answered with 206 and the range; ignored, every request answered with the
// whole file and nothing said of ranges; or refused, "Accept-Ranges: none").
// It can wait before each answer, as a slow server far away does, slow down
// past a point of the file, and drop every connection when told, refusing
// any after that: a server gone in the middle of a transfer. It counts the
// requests it was sent.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wp::test {

class HttpFileServer {
 public:
  enum class Ranges { Answered, Ignored, Refused };
  struct Options {
    Ranges ranges = Ranges::Answered;
    std::chrono::milliseconds latency{0};  // before the header of each answer
  };

  HttpFileServer(const std::string& path, Options options) : options_(options) {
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
    thread_ = std::thread([this] { Accept(); });
  }
  HttpFileServer(const std::string& path, Ranges ranges) : HttpFileServer(path, Options{ranges}) {}
  ~HttpFileServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers.swap(answers_);
    }
    for (std::thread& t : answers) t.join();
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
  // Requests received so far, each counted once its header has been read;
  // and of those, the ones asking for a range that starts past byte 0.
  int requests() const { return requests_; }
  int rangeRequests() const { return rangeRequests_; }

 private:
  void Accept() {
    while (!stopping_) {
      pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (gone_) {
        close(fd);  // refused: the server is gone
        continue;
      }
      // Each connection on a thread of its own: a slow answer holds up no other.
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.emplace_back([this, fd] {
        Answer(fd);
        close(fd);
      });
    }
  }
  // One request per connection, as the client is told (Connection: close).
  void Answer(int fd) {
    std::string request;
    if (!ReadRequest(fd, &request)) return;
    ++requests_;
    for (auto until = std::chrono::steady_clock::now() + options_.latency;
         std::chrono::steady_clock::now() < until;) {
      if (stopping_ || gone_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool head = request.compare(0, 5, "HEAD ") == 0;
    size_t from = 0, to = body_.size();  // [from, to)
    bool partial = false;
    const size_t range = Header(request, "range: bytes=");
    if (range != std::string::npos && std::strtoull(request.c_str() + range, nullptr, 10) > 0)
      ++rangeRequests_;
    if (options_.ranges == Ranges::Answered && range != std::string::npos) {
      from = std::strtoull(request.c_str() + range, nullptr, 10);
      const size_t dash = request.find('-', range);
      if (dash != std::string::npos && std::isdigit(static_cast<unsigned char>(request[dash + 1])))
        to = std::min(to, static_cast<size_t>(std::strtoull(request.c_str() + dash + 1, nullptr, 10)) + 1);
      if (from >= to) {
        const std::string refused =
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
            std::to_string(body_.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        Send(fd, refused.data(), refused.size());
        return;
      }
      partial = true;
    }
    std::string header = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    header += "Content-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(to - from) + "\r\n";
    if (partial) {
      header += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                "/" + std::to_string(body_.size()) + "\r\n";
    }
    if (options_.ranges == Ranges::Answered) header += "Accept-Ranges: bytes\r\n";
    if (options_.ranges == Ranges::Refused) header += "Accept-Ranges: none\r\n";
    header += "Connection: close\r\n\r\n";
    if (!Send(fd, header.data(), header.size()) || head) return;
    for (size_t sent = from; sent < to;) {
      size_t n = to - sent;
      size_t slowFrom = to, pace = n;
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
  // Where the value of `name` (lower case, with its colon) starts in the
  // request's header, or npos.
  static size_t Header(const std::string& request, const std::string& name) {
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + name);
    return at == std::string::npos ? at : at + 2 + name.size();
  }
  bool ReadRequest(int fd, std::string* request) {
    char chunk[1024];
    while (request->find("\r\n\r\n") == std::string::npos) {
      if (stopping_) return false;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      request->append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // False once the client has gone (it may stop reading at any point) or the
  // server has.
  bool Send(int fd, const char* data, size_t size) {
    while (size > 0 && !stopping_ && !gone_) {
      pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return size == 0;
  }

  const Options options_;
  std::vector<char> body_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> rangeRequests_{0};
  std::mutex mutex_;
  bool slowing_ = false;       // under mutex_
  size_t slowFrom_ = 0;        // under mutex_
  size_t pace_ = 0;            // under mutex_
  std::vector<std::thread> answers_;  // under mutex_
};

}  // namespace wp::test
