// Sources over the network, as a host meets them: a server far away (a
// latency before each of its answers), one that takes no range requests
// (and, in tls_test.cpp, one whose certificate is not trusted). The first look at a network source reads
// it once: its latency counts once against the opening's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "player_support.h"
#include "support/http_file_server.h"

using namespace std::chrono_literals;
using wp::test::HttpFileServer;
using wp::test::Player;

namespace {

const HRESULT kTimedOut = HRESULT_FROM_WIN32(1460);       // ERROR_TIMEOUT

// A transport stream of the format matrix, whose length only its timestamps tell.
const char kStream[] = "formats/mpeg2_mp2.ts";

MFTIME TrueLength(const std::string& file) {
  std::ifstream in(wp::test::MediaPath("formats/lengths.txt"));
  std::string name, how;
  double seconds = 0;
  while (in >> name >> seconds >> how)
    if (name == file) return static_cast<MFTIME>(seconds * 1e7 + 0.5);
  return 0;
}

// The format matrix's tolerance: 25 ms or 0.5 %.
MFTIME Tolerance(MFTIME length) { return std::max<MFTIME>(250000, length / 200); }

struct ServerCase {
  const char* name;
  HttpFileServer::Options options;
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class TransportStreamOverHttp : public testing::TestWithParam<ServerCase> {};

// Its length read from the one answer the first look had, and played.
TEST_P(TransportStreamOverHttp, OpensWithOneRequestAndItsLength) {
  HttpFileServer server(wp::test::MediaPath(kStream), GetParam().options);
  ASSERT_TRUE(server.ok());
  const MFTIME length = TrueLength("mpeg2_mp2.ts");
  ASSERT_GT(length, 0) << "no true length recorded";
  Player player;
  ASSERT_EQ(letsplayfile(server.url("clip.ts").c_str(), nullptr, player.put()), S_OK);
  // Beside the one read of the stream, the check of whether the server really
  // takes ranges asks for one, at the same time.
  EXPECT_EQ(server.requests() - server.rangeRequests(), 1)
      << "the stream was read again while opening";
  EXPECT_LE(server.rangeRequests(), 1);
  EXPECT_NEAR(static_cast<double>(getDuration(player)), static_cast<double>(length),
              static_cast<double>(Tolerance(length)));
  // The session's pipeline asks once more: one latency more, within its bound.
  EXPECT_TRUE(wp::test::WaitForState(player, Playing, 20s * wp::test::kSlowdown))
      << "state " << getstate(player);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TransportStreamOverHttp,
    testing::Values(ServerCase{"Near", {HttpFileServer::Ranges::Answered, 0ms}},
                    // Ranges refused: nothing could scan the stream's end.
                    ServerCase{"WithoutRanges", {HttpFileServer::Ranges::Refused, 0ms}},
                    // Paid twice, this latency ran past the 10 s bound.
                    ServerCase{"SixSecondsAway", {HttpFileServer::Ranges::Answered, 6000ms}}),
    [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// A server slower than the opening's bound: the bound's running out is a
// time-out, whatever was still to be read.
TEST(SlowServer, PastTheBoundIsATimeOut) {
  HttpFileServer server(wp::test::MediaPath(kStream), {HttpFileServer::Ranges::Answered, 12000ms});
  ASSERT_TRUE(server.ok());
  CPlayer* player = nullptr;
  EXPECT_EQ(letsplayfile(server.url("clip.ts").c_str(), nullptr, &player), kTimedOut);
  EXPECT_EQ(player, nullptr);
}

}  // namespace
