// An HTTPS server on 127.0.0.1 for tests whose certificate no client trusts:
// self-signed, made with openssl when the server starts. It takes each
// connection's TLS handshake, which the client gives up on; it never gets
// as far as a request.
#pragma once

#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace wp::test {

class UntrustedTlsServer {
 public:
  // `dir`: where the key and the certificate are written.
  explicit UntrustedTlsServer(const std::string& dir) {
    const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    certificate_ = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!certificate_ || listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~UntrustedTlsServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    if (certificate_) g_object_unref(certificate_);
  }
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::string url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  int handshakes() const { return handshakes_; }

 private:
  // One connection at a time: each handshake ends at once, the client
  // refusing the certificate.
  void Serve() {
    while (!stopping_) {
      pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      GSocket* socket = g_socket_new_from_fd(fd, nullptr);
      if (!socket) {
        close(fd);
        continue;
      }
      g_socket_set_timeout(socket, 5);
      GSocketConnection* base = g_socket_connection_factory_create_connection(socket);
      GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(base), certificate_, nullptr);
      if (tls) {
        ++handshakes_;
        (void)g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr);
        g_io_stream_close(tls, nullptr, nullptr);
        g_object_unref(tls);
      }
      g_object_unref(base);
      g_object_unref(socket);
    }
  }

  GTlsCertificate* certificate_ = nullptr;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
};

}  // namespace wp::test
