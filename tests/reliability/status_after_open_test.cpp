// What the status callback tells a host when the world fails a player that
// opened (the file removed before it is read, the sound server killed, the
// HTTP server gone mid-file): FAILED with the platform's code, the player
// closed. And what an HTTP source can really do: a server that answers a
// range request with the whole file cannot seek.
#include <gtest/gtest.h>

#include <cstdlib>

#include "player/player_support.h"
#include "player/status_recorder.h"
#include "reliability/reliability_support.h"
#include "support/http_file_server.h"
#include "support/private_sound_server.h"

using namespace std::chrono_literals;
using wp::faults::Gate;
using wp::test::HttpFileServer;
using wp::test::MediaPath;
using wp::test::Player;
using wp::test::StatusRecorder;

namespace {

// A failure the pipeline reports comes in milliseconds; a server's silence
// only once the opening bound has passed.
const std::chrono::milliseconds kFailsWithin = std::chrono::milliseconds(20s) * wp::test::kSlowdown;

// What a case sets up, and the player it opens for the callback to watch.
struct World {
  wp::test::ScratchDir dir;
  std::unique_ptr<wp::test::PrivateSoundServer> sound;
  std::unique_ptr<HttpFileServer> http;
  std::string path;  // what is opened
};

struct FailureCase {
  const char* name;
  // Sets up the world and returns what to open; may leave the session held.
  bool (*prepare)(World&);
  // Breaks it, once the callback has heard of `after`.
  void (*inflict)(World&);
  int after;  // the state the player reaches before the failure
  HRESULT error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureAfterOpen : public testing::TestWithParam<FailureCase> {
 protected:
  void TearDown() override { unsetenv("PULSE_SERVER"); }
};

TEST_P(FailureAfterOpen, IsToldAsFailedWithThePlatformsCode) {
  const FailureCase& c = GetParam();
  World world;
  ASSERT_TRUE(c.prepare(world)) << "the case's world could not be made";
  StatusRecorder recorder;
  Player player;
  ASSERT_EQ(letsplayfile(world.path.c_str(), nullptr, player.put()), S_OK);
  ASSERT_EQ(recorder.Attach(player), S_OK);
  const int reached =
      recorder.WaitFor([&](const windowplay_status& s) { return s.state == c.after; });
  ASSERT_GE(reached, 0) << recorder.Log();
  const size_t from = static_cast<size_t>(reached) + 1;
  c.inflict(world);

  int failed = recorder.WaitForState(Closed, WINDOWPLAY_CAUSE_FAILED, from, kFailsWithin);
  ASSERT_GE(failed, 0) << "not told of a failure; the calls:\n" << recorder.Log();
  windowplay_status status = recorder.At(static_cast<size_t>(failed));
  EXPECT_EQ(static_cast<unsigned>(status.error), static_cast<unsigned>(c.error))
      << wp::test::Describe(status);
  EXPECT_EQ(status.capabilities, 0u);
  // Never an end, nor a stop, on the way.
  for (size_t i = from; i < static_cast<size_t>(failed); ++i) {
    windowplay_status before = recorder.At(i);
    EXPECT_NE(before.state, WINDOWPLAY_STATE_STOPPED) << wp::test::Describe(before);
  }
  EXPECT_EQ(getstate(player), Closed);
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);
  // The host closes what failed; its close is the cause from then on.
  EXPECT_EQ(playbackClose(player), S_OK);
  EXPECT_EQ(wp::test::ReadStatus(player).cause, WINDOWPLAY_CAUSE_REQUEST);
}

// The probe has read the file; its session is held until it is removed.
bool RemovedFile(World& w) {
  w.path = w.dir.Copy(MediaPath("av.mp4"), "av.mp4");
  wp::faults::Hold(Gate::TopologyResolution);
  return !w.path.empty();
}
void Remove(World& w) {
  std::remove(w.path.c_str());
  wp::faults::Release(Gate::TopologyResolution);
}

// Sound through a server of the test's own, set before the player starts
// the platform: no thread of ours reads it yet.
bool OwnSoundServer(World& w) {
  w.sound = std::make_unique<wp::test::PrivateSoundServer>();
  if (!w.sound->Ready()) return false;
  setenv("PULSE_SERVER", w.sound->address().c_str(), 1);
  w.path = MediaPath("tone_6s.wav");
  return true;
}
void KillSoundServer(World& w) { w.sound->Kill(); }

// The server sends the header and the first frames at once, what follows
// at about the clip's own pace (10 kB a second), and is gone once the
// clip plays: two seconds of it are still to come then.
bool SlowServer(World& w) {
  w.http = std::make_unique<HttpFileServer>(MediaPath("av_faststart.mp4"),
                                            HttpFileServer::Ranges::Answered);
  w.http->SlowFrom(8000, 1000);
  w.path = w.http->url("clip.mp4");
  return w.http->ok();
}
void ServerGone(World& w) { w.http->Drop(); }

INSTANTIATE_TEST_SUITE_P(
    World, FailureAfterOpen,
    testing::Values(FailureCase{"FileRemoved", RemovedFile, Remove, Opening,
                                HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                    // The sound sink's failure, as the platform reports it.
                    FailureCase{"SoundServerKilled", OwnSoundServer, KillSoundServer, Playing,
                                E_FAIL},
                    // The source's read fails, and the demuxer reports the
                    // stream it could not finish.
                    FailureCase{"HttpConnectionDropped", SlowServer, ServerGone, Playing,
                                MF_E_INVALID_STREAM_DATA}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- What an HTTP source can do ---------------------------------------------

struct RangeCase {
  const char* name;
  HttpFileServer::Ranges ranges;
  uint32_t capabilities;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HttpCapabilities : public testing::TestWithParam<RangeCase> {};

TEST_P(HttpCapabilities, AreWhatTheServerReallyDoes) {
  const RangeCase& c = GetParam();
  HttpFileServer server(MediaPath("av_faststart.mp4"), c.ranges);
  ASSERT_TRUE(server.ok());
  StatusRecorder recorder;
  Player player;
  ASSERT_EQ(letsplayfile(server.url("clip.mp4").c_str(), nullptr, player.put()), S_OK);
  ASSERT_EQ(recorder.Attach(player), S_OK);
  int playing = recorder.WaitForState(Playing, WINDOWPLAY_CAUSE_STARTED);
  ASSERT_GE(playing, 0) << recorder.Log();
  windowplay_status status = recorder.At(static_cast<size_t>(playing));
  EXPECT_EQ(status.capabilities, c.capabilities) << wp::test::Describe(status);
  EXPECT_EQ(status.streams, WINDOWPLAY_HAS_AUDIO | WINDOWPLAY_HAS_VIDEO);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpCapabilities,
    testing::Values(RangeCase{"RangesAnswered", HttpFileServer::Ranges::Answered,
                              WINDOWPLAY_CAN_SEEK | WINDOWPLAY_CAN_PAUSE},
                    // It says nothing against ranges, and sends the whole file
                    // whatever is asked: it cannot seek.
                    RangeCase{"RangesIgnored", HttpFileServer::Ranges::Ignored,
                              WINDOWPLAY_CAN_PAUSE}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
