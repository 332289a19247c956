// Why an HTTPS source could not be read: GStreamer's HTTP source reports a
// failed TLS handshake only as a failed read, with no word of the reason.
#pragma once

#include <chrono>
#include <string>

namespace wp {

// Whether a secure connection to the server of an https:// `uri` fails for
// a reason of TLS (a certificate that is not trusted, a handshake that
// fails), found by making one within `timeout`. False for any other URI, and
// for a server that cannot be reached at all.
bool SecureConnectionFails(const std::string& uri, std::chrono::milliseconds timeout);

}  // namespace wp
