// Failures that come after letsplayfile has answered S_OK: the file
// removed, cut or overwritten before the pipeline reads it, a server that
// goes silent, an error while playing. The player ends Closed, with its
// session closed and shut down, and answers as a closed player does; a
// clip whose streams end before anything could be shown ends Stopped. It
// never stays Opening, nor Playing once the pipeline has failed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "session_pipeline.h"
#include "support/damaged_file.h"
#include "support/stalling_http_server.h"
#include "support/stderr_capture.h"

using namespace std::chrono_literals;
using wp::ComPtr;
using wp::kOpeningStallBound;
using wp::test::Damage;
using wp::test::kSlowdown;
using wp::test::MediaPath;
using wp::test::Player;
using wp::test::ScratchDir;
using wp::test::StallingHttpServer;
using wp::test::StderrCapture;
using wp::test::WaitForState;
using wp::faults::Gate;
using Clock = std::chrono::steady_clock;

namespace {

// A failure the pipeline reports comes in milliseconds, a stall once the
// bound has passed without data; what takes longer than this has hung.
const std::chrono::milliseconds kEndsWithin =
    kOpeningStallBound + std::chrono::milliseconds(5s) * kSlowdown;

// What a player that closed itself answers; its session was shut down.
void ExpectClosed(CPlayer* player, IMFMediaSession* session, MFTIME duration) {
  EXPECT_EQ(getstate(player), Closed);
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(playbackPause(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(playbackstop(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
  EXPECT_EQ(getDuration(player), duration) << "the duration read when the file was opened";
  // As a player the host closed answers: every call but the queries refused.
  EXPECT_EQ(repaint_video(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(resize_video(player, 320, 240), MF_E_INVALIDREQUEST);
  EXPECT_EQ(setVolume(player, 0.5f), MF_E_INVALIDREQUEST);
  float level = -1.0f;
  EXPECT_EQ(getVolume(player, &level), MF_E_INVALIDREQUEST);
  EXPECT_FALSE(CPlayerInspector::Session(player)) << "the session was not released";
  EXPECT_FALSE(CPlayerInspector::Source(player)) << "the media source was not released";
  PROPVARIANT start;
  PropVariantInit(&start);
  EXPECT_EQ(session->Start(&GUID_NULL, &start), MF_E_SHUTDOWN) << "the session was not shut down";
}

struct DamageCase {
  const char* name;
  const char* clip;
  Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedBeforeItIsRead : public testing::TestWithParam<DamageCase> {};

// The session's thread is held until the file is damaged: the probe read
// it whole, the pipeline finds it gone or changed.
TEST_P(DamagedBeforeItIsRead, ThePlayerEndsClosed) {
  const DamageCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir.Copy(MediaPath(c.clip), c.clip);
  ASSERT_FALSE(path.empty());
  StderrCapture stderrText;

  wp::faults::Hold(Gate::TopologyResolution);
  Player player;
  ASSERT_EQ(letsplayfile(path.c_str(), nullptr, player.put()), S_OK);
  EXPECT_EQ(getstate(player), Opening);
  ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);
  MFTIME duration = getDuration(player);
  ASSERT_TRUE(wp::test::Inflict(c.damage, path));
  wp::faults::Release(Gate::TopologyResolution);

  EXPECT_TRUE(WaitForState(player, Closed, kEndsWithin)) << "state " << getstate(player);
  ExpectClosed(player, session.get(), duration);
  player.Close();
  EXPECT_EQ(stderrText.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedBeforeItIsRead,
    testing::Values(DamageCase{"Mp4Removed", "av.mp4", Damage::Removed},
                    // Its index is at the end, and a third holds none of it:
                    // the demuxer says so, or waits for it until the bound.
                    DamageCase{"Mp4CutToAThird", "av.mp4", Damage::CutToAThird},
                    DamageCase{"MkvEmptied", "two_audio.mkv", Damage::Emptied},
                    DamageCase{"Mp4OverwrittenWithNoise", "av.mp4", Damage::OverwrittenWithNoise},
                    // One stream only: a topology without it would be empty,
                    // and would "play" to its end at once.
                    DamageCase{"WavReplacedWithText", "tone.wav", Damage::ReplacedWithText},
                    DamageCase{"WavOverwrittenWithNoise", "tone.wav",
                               Damage::OverwrittenWithNoise}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

struct StallCase {
  const char* name;
  size_t bytes;  // of the file, sent to the pipeline before the silence
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class ServerStalls : public testing::TestWithParam<StallCase> {};

// The server answers the open in full, then goes silent on the pipeline's
// request: no error ever comes, only the bound ends the wait.
TEST_P(ServerStalls, ThePlayerEndsClosedOnceTheBoundHasPassed) {
  StallingHttpServer server(MediaPath("av_faststart.mp4"));
  ASSERT_TRUE(server.ok());
  StderrCapture stderrText;

  wp::faults::Hold(Gate::TopologyResolution);
  Player player;
  ASSERT_EQ(letsplayfile(server.url("clip.mp4").c_str(), nullptr, player.put()), S_OK);
  ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);
  MFTIME duration = getDuration(player);
  server.Stall(GetParam().bytes);
  auto released = Clock::now();
  wp::faults::Release(Gate::TopologyResolution);

  EXPECT_TRUE(WaitForState(player, Closed, kEndsWithin)) << "state " << getstate(player);
  // Counted from the pipeline's start, which comes after the release.
  EXPECT_GE(Clock::now() - released, kOpeningStallBound) << "gave up before the bound";
  EXPECT_GE(server.requests(), 2) << "the pipeline never asked";
  ExpectClosed(player, session.get(), duration);
  player.Close();
  EXPECT_EQ(stderrText.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Http, ServerStalls,
    testing::Values(StallCase{"SilentAfterTheHeader", 0},
                    // The MP4 header is about 4 KB long.
                    StallCase{"SilentInTheMiddleOfTheMp4Header", 1000}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A server slower than the bound in all, but never silent for long: the
// bound is on time without data, not on the time it takes to open.
TEST(SlowServer, OpensAfterMoreThanTheBound) {
  StallingHttpServer server(MediaPath("av_faststart.mp4"));
  ASSERT_TRUE(server.ok());
  wp::faults::Hold(Gate::TopologyResolution);
  Player player;
  ASSERT_EQ(letsplayfile(server.url("clip.mp4").c_str(), nullptr, player.put()), S_OK);
  // About 6 KB are needed before the first frames: 15 s at this pace.
  server.Stall(400, 1000ms);
  auto released = Clock::now();
  wp::faults::Release(Gate::TopologyResolution);

  bool opened = wp::test::WaitUntil(
      [&] {
        int state = getstate(player);
        return state != Opening;
      },
      std::chrono::milliseconds(60s) * kSlowdown);
  EXPECT_TRUE(opened);
  EXPECT_EQ(getstate(player), Playing);
  // Otherwise the pace proved nothing.
  EXPECT_GT(Clock::now() - released, kOpeningStallBound);
}

// A file that holds its header and not one frame (cut there, or still being
// written): opened, since the header says what it holds; its streams end
// before any of them could be shown, and the clip is over.
TEST(HeaderOnly, EndsTheClipWithoutPlayingIt) {
  ScratchDir dir;
  std::string path = dir.path() + "/header_only.mp4";
  ASSERT_TRUE(wp::test::WriteMp4HeaderOnly("av_faststart.mp4", path));
  StderrCapture stderrText;

  Player player;
  ASSERT_EQ(letsplayfile(path.c_str(), nullptr, player.put()), S_OK);
  EXPECT_EQ(getDuration(player), 30000000);
  EXPECT_TRUE(WaitForState(player, Stopped, kEndsWithin)) << "state " << getstate(player);
  // Again, as a clip that has ended plays again: over at once. The new end
  // is a Stopped recorded after the play; the play's own Playing is recorded
  // only if that end has not come first.
  DWORD version = CPlayerInspector::StateVersion(player);
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_TRUE(wp::test::WaitUntil([&] {
    return getstate(player) == Stopped && CPlayerInspector::StateVersion(player) > version;
  })) << "state " << getstate(player);
  player.Close();
  EXPECT_EQ(stderrText.Finish(), "");
}

// A clip over as soon as it starts can end before playbackPlay has
// recorded Playing: the end stands, and the player reads Stopped.
TEST(HeaderOnly, AnEndBeforePlayIsRecordedStands) {
  ScratchDir dir;
  std::string path = dir.path() + "/header_only.mp4";
  ASSERT_TRUE(wp::test::WriteMp4HeaderOnly("av_faststart.mp4", path));
  Player player;
  ASSERT_EQ(letsplayfile(path.c_str(), nullptr, player.put()), S_OK);
  ASSERT_TRUE(WaitForState(player, Stopped, kEndsWithin)) << "state " << getstate(player);

  // playbackPlay waits once its start is queued, until the end is recorded.
  DWORD version = CPlayerInspector::StateVersion(player);
  wp::faults::Hold(Gate::TransportReturn);
  HRESULT played = E_FAIL;
  std::thread host([&] { played = playbackPlay(player); });
  bool ended = wp::test::WaitUntil([&] { return CPlayerInspector::StateVersion(player) > version; });
  wp::faults::Release(Gate::TransportReturn);
  host.join();
  ASSERT_TRUE(ended) << "the end never came while the start was being made";
  EXPECT_EQ(played, S_OK);
  EXPECT_EQ(getstate(player), Stopped);
  player.Close();
}

// The session fails while playing and the host keeps calling from a
// thread of its own: the player closes under it, and every call after that
// is answered as on a closed player.
TEST(ErrorWhilePlaying, ClosesWhileTheHostKeepsCalling) {
  Player player;
  player.OpenPlaying("av.mp4");
  ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);
  MFTIME duration = getDuration(player);

  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done) {
      (void)playbackPause(player);
      (void)getCurrentPlaybackPosition(player);
      (void)playbackPlay(player);
      (void)repaint_video(player);
      (void)resize_video(player, 160, 120);
      (void)getstate(player);
    }
  });
  ASSERT_EQ(wp::test::PostEvent(player, MEError, MF_E_INVALID_STREAM_DATA), S_OK);
  EXPECT_TRUE(WaitForState(player, Closed, kEndsWithin)) << "state " << getstate(player);
  done = true;
  host.join();
  ExpectClosed(player, session.get(), duration);

  // The player object itself is fine: it opens another file.
  ASSERT_EQ(player->OpenMedia(wp::test::MediaPathW("tone.wav").c_str()), S_OK);
  EXPECT_TRUE(WaitForState(player, Playing)) << "state " << getstate(player);
}

// A session that never answers the close begun after a failure: the player
// reads Closing, refusing every control, until a teardown on the host's
// thread waits out the close wait and shuts the session down itself.
TEST(FailureCloseNeverAnswers, TheHostsTeardownTakesOver) {
  Player player;
  player.OpenPlaying("av.mp4");
  ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);
  wp::faults::SetCloseNeverAnswers(true);
  ASSERT_EQ(wp::test::PostEvent(player, MEError, E_FAIL), S_OK);
  ASSERT_TRUE(WaitForState(player, Closing)) << "state " << getstate(player);
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(playbackstop(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);

  auto start = Clock::now();
  EXPECT_EQ(player->ShutdownPlayer(), S_OK);
  auto waited = Clock::now() - start;
  wp::faults::SetCloseNeverAnswers(false);
  EXPECT_GE(waited, 4900ms) << "did not wait for the close begun on the event thread";
  EXPECT_LT(waited, 5s + 3s * kSlowdown) << "waited past the close wait";
  EXPECT_EQ(getstate(player), Closed);
  PROPVARIANT var;
  PropVariantInit(&var);
  EXPECT_EQ(session->Start(&GUID_NULL, &var), MF_E_SHUTDOWN);
}

}  // namespace
