// An HTTPS server whose certificate is not trusted. A program of its own:
// GIO's TLS module, loaded with dlopen(), is one whose thread-local storage
// LeakSanitizer (GCC 12) cannot read at exit, and the leak check is left out
// for it under AddressSanitizer (tests/player/CMakeLists.txt).
#include <gtest/gtest.h>

#include "player_support.h"
#include "support/scratch_dir.h"
#include "support/tls_server.h"

namespace {

const HRESULT kSecureFailure = HRESULT_FROM_WIN32(12175);  // ERROR_WINHTTP_SECURE_FAILURE

// The TLS handshake fails: GStreamer's HTTP source says only that it could
// not read; the code says why, as Windows' network source does.
TEST(UntrustedServer, IsASecureFailure) {
  wp::test::ScratchDir dir;
  wp::test::UntrustedTlsServer server(dir.path());
  ASSERT_TRUE(server.ok()) << "no certificate (openssl) or no socket";
  CPlayer* player = nullptr;
  EXPECT_EQ(letsplayfile(server.url("clip.ts").c_str(), nullptr, &player), kSecureFailure);
  EXPECT_EQ(player, nullptr);
  EXPECT_GE(server.handshakes(), 1);
}

}  // namespace
