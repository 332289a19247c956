/*
 * Makes one throwaway connection with GIO and tells a failure in the TLS error domain from every
 * other outcome.
 */
#include "secure_connection.h"

#include <gio/gio.h>

#include <algorithm>

namespace wp {

bool SecureConnectionFails(const std::string& uri, std::chrono::milliseconds timeout) {
  if (g_ascii_strncasecmp(uri.c_str(), "https:", 6) != 0) return false;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);  // connecting includes the handshake
  // GIO counts in whole seconds and takes 0 as no timeout at all: 1500 ms rounds up to 2 s, and 0
  // ms becomes 1 s.
  g_socket_client_set_timeout(
      client, static_cast<guint>(std::max<long long>(1, (timeout.count() + 999) / 1000)));
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_uri(client, uri.c_str(), 443, nullptr, &error);
  const bool fails = !connection && error && error->domain == G_TLS_ERROR;
  if (error) g_error_free(error);
  if (connection) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(client);
  return fails;
}

}  // namespace wp
