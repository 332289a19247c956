// The status a host reads (getStatus) and the callback that tells it of a
// change: what brought each state, the failure behind it, what the clip
// has and what its source can do, as the callback's own calls report them.
#include <gtest/gtest.h>

#include <cstring>

#include "player_support.h"
#include "status_recorder.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::ReadStatus;
using wp::test::StatusRecorder;

namespace {

constexpr unsigned kBoth = WINDOWPLAY_HAS_AUDIO | WINDOWPLAY_HAS_VIDEO;
constexpr unsigned kEverything = WINDOWPLAY_CAN_SEEK | WINDOWPLAY_CAN_PAUSE;
// The streams or capabilities a case does not look at.
constexpr unsigned kAny = ~0u;

// ---- getStatus's arguments ------------------------------------------------

TEST(GetStatus, RefusesWhatItCannotFill) {
  Player player;
  ASSERT_EQ(player.Open("tone.wav"), S_OK);
  windowplay_status status = {};
  status.size = sizeof status;
  EXPECT_EQ(getStatus(nullptr, &status), E_POINTER);
  EXPECT_EQ(getStatus(player, nullptr), E_POINTER);
  // size: the result, for a few sizes a host could pass.
  const struct {
    uint32_t size;
    HRESULT result;
  } sizes[] = {{0, E_INVALIDARG},
               {sizeof(uint32_t), E_INVALIDARG},
               {sizeof(windowplay_status) - 1, E_INVALIDARG},
               {sizeof(windowplay_status), S_OK}};
  for (const auto& c : sizes) {
    std::memset(&status, 0x5A, sizeof status);
    status.size = c.size;
    EXPECT_EQ(getStatus(player, &status), c.result) << "size " << c.size;
    if (c.result != S_OK) {
      EXPECT_EQ(status.state, 0x5A5A5A5A) << "size " << c.size << " written";
    }
  }
}

// A host built with a later header passes a larger struct: what this
// library knows is filled, the rest is the host's.
TEST(GetStatus, FillsALargerStructUpToWhatItKnows) {
  Player player;
  player.OpenPlaying("tone.wav");
  struct Later {
    windowplay_status known;
    uint64_t added[2];
  } later;
  std::memset(&later, 0xA5, sizeof later);
  later.known.size = sizeof later;
  ASSERT_EQ(getStatus(player, &later.known), S_OK);
  EXPECT_EQ(later.known.size, sizeof later) << "the host's size was overwritten";
  EXPECT_EQ(later.known.state, WINDOWPLAY_STATE_PLAYING);
  EXPECT_EQ(later.known.duration, getDuration(player));
  EXPECT_EQ(later.added[0], 0xA5A5A5A5A5A5A5A5u) << "written past the first version's struct";
  EXPECT_EQ(later.added[1], 0xA5A5A5A5A5A5A5A5u);
}

TEST(GetVersion, IsTheHeadersAndTheProjects) {
  EXPECT_EQ(getVersion(), WINDOWPLAY_VERSION);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(WP_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(getVersion(), major << 16 | minor << 8 | patch) << WP_PROJECT_VERSION;
}

// ---- What brought each state ----------------------------------------------

// Starts from the clip playing by itself (or failing to): `act` then does
// what the case is about, and the callback must report `state` with `cause`
// in a call made after it.
struct CauseCase {
  const char* name;
  const char* clip;
  std::vector<DWORD> rejected;  // streams the platform refuses
  void (*act)(CPlayer*);
  int state;
  int cause;
  HRESULT error;
  unsigned streams;
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class Cause : public testing::TestWithParam<CauseCase> {};

TEST_P(Cause, IsWhatTheCallbackReads) {
  const CauseCase& c = GetParam();
  wp::faults::RejectStreams(c.rejected);
  StatusRecorder recorder;  // outlives the player, which stops calling it
  Player player;
  ASSERT_EQ(player.Open(c.clip), S_OK);
  ASSERT_EQ(recorder.Attach(player), S_OK);
  size_t from = 0;
  if (c.act) {
    ASSERT_GE(recorder.WaitForState(Playing, WINDOWPLAY_CAUSE_STARTED), 0) << recorder.Log();
    from = recorder.Count();
    c.act(player);
  }
  int at = recorder.WaitForState(c.state, c.cause, from);
  ASSERT_GE(at, 0) << "no call reported state " << c.state << " "
                   << wp::test::CauseName(c.cause) << "; the calls:\n"
                   << recorder.Log();
  windowplay_status status = recorder.At(static_cast<size_t>(at));
  EXPECT_EQ(status.error, c.error) << wp::test::Describe(status);
  if (c.streams != kAny) {
    EXPECT_EQ(status.streams, c.streams) << wp::test::Describe(status);
  }
  // On the platform's threads, never the host's.
  for (const StatusRecorder::Call& call : recorder.Calls())
    EXPECT_NE(call.thread, std::this_thread::get_id());
  EXPECT_EQ(recorder.Overlaps(), 0);
}

void Pause(CPlayer* p) { ASSERT_EQ(playbackPause(p), S_OK); }
void PauseAndPlay(CPlayer* p) {
  ASSERT_EQ(playbackPause(p), S_OK);
  ASSERT_EQ(playbackPlay(p), S_OK);
}
void Stop(CPlayer* p) { ASSERT_EQ(playbackstop(p), S_OK); }
void SeekPlaying(CPlayer* p) { ASSERT_EQ(playbackSeek(p, getDuration(p) / 2), S_OK); }
void SeekStopped(CPlayer* p) {
  ASSERT_EQ(playbackstop(p), S_OK);
  ASSERT_EQ(playbackSeek(p, getDuration(p) / 2), S_OK);
}
void ReplayAtTheEnd(CPlayer* p) {
  ASSERT_TRUE(wp::test::WaitForState(p, Stopped));
  ASSERT_EQ(playbackPlay(p), S_OK);
}
void FailWhilePlaying(CPlayer* p) {
  ASSERT_EQ(wp::test::PostEvent(p, MEError, MF_E_INVALID_STREAM_DATA), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    States, Cause,
    testing::Values(
        CauseCase{"Open", "av.mp4", {}, nullptr, Playing, WINDOWPLAY_CAUSE_STARTED, S_OK, kBoth},
        CauseCase{"Pause", "av.mp4", {}, Pause, Paused, WINDOWPLAY_CAUSE_REQUEST, S_OK, kBoth},
        CauseCase{"Play", "av.mp4", {}, PauseAndPlay, Playing, WINDOWPLAY_CAUSE_REQUEST, S_OK,
                  kBoth},
        CauseCase{"Stop", "av.mp4", {}, Stop, Stopped, WINDOWPLAY_CAUSE_REQUEST, S_OK, kBoth},
        // Playing on, from where the host asked.
        CauseCase{"SeekWhilePlaying", "av.mp4", {}, SeekPlaying, Playing,
                  WINDOWPLAY_CAUSE_REQUEST, S_OK, kBoth},
        CauseCase{"SeekWhileStopped", "av.mp4", {}, SeekStopped, Paused,
                  WINDOWPLAY_CAUSE_REQUEST, S_OK, kBoth},
        // The end and the host's stop read the same state, not the same cause.
        CauseCase{"End", "av_1s.mp4", {}, nullptr, Stopped, WINDOWPLAY_CAUSE_ENDED, S_OK, kBoth},
        CauseCase{"ReplayAfterTheEnd", "av_1s.mp4", {}, ReplayAtTheEnd, Playing,
                  WINDOWPLAY_CAUSE_REQUEST, S_OK, kBoth},
        CauseCase{"SoundOnly", "tone.wav", {}, nullptr, Playing, WINDOWPLAY_CAUSE_STARTED, S_OK,
                  WINDOWPLAY_HAS_AUDIO},
        CauseCase{"PictureOnly", "moving.mp4", {}, nullptr, Playing, WINDOWPLAY_CAUSE_STARTED,
                  S_OK, WINDOWPLAY_HAS_VIDEO},
        // The platform refuses the sound: the picture plays without it, and
        // the host hears why.
        CauseCase{"StreamLeftOut", "av.mp4", {1}, nullptr, Playing, WINDOWPLAY_CAUSE_STARTED,
                  MF_E_INVALIDMEDIATYPE, WINDOWPLAY_HAS_VIDEO | WINDOWPLAY_STREAM_LEFT_OUT},
        // two_audio.mkv: the default track refused, the second plays in its place.
        CauseCase{"DefaultTrackLeftOut", "two_audio.mkv", {1}, nullptr, Playing,
                  WINDOWPLAY_CAUSE_STARTED, MF_E_INVALIDMEDIATYPE,
                  kBoth | WINDOWPLAY_STREAM_LEFT_OUT},
        // Nothing left to play: a failure, for the same reason.
        CauseCase{"EveryStreamRefused", "av.mp4", {0, 1}, nullptr, Closed,
                  WINDOWPLAY_CAUSE_FAILED, MF_E_INVALIDMEDIATYPE, kAny},
        CauseCase{"ErrorWhilePlaying", "av.mp4", {}, FailWhilePlaying, Closed,
                  WINDOWPLAY_CAUSE_FAILED, MF_E_INVALID_STREAM_DATA, kBoth}),
    [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// A failure closes the player on its way through CLOSING: both say why.
TEST(Failure, ClosingAndClosedBothCarryIt) {
  StatusRecorder recorder;
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(recorder.Attach(player), S_OK);
  ASSERT_GE(recorder.WaitForState(Playing, WINDOWPLAY_CAUSE_STARTED), 0);
  ASSERT_EQ(wp::test::PostEvent(player, MEError, E_FAIL), S_OK);
  int closed = recorder.WaitForState(Closed, WINDOWPLAY_CAUSE_FAILED);
  ASSERT_GE(closed, 0) << recorder.Log();
  for (const StatusRecorder::Call& call : recorder.Calls()) {
    if (call.status.state == Closing || call.status.state == Closed) {
      EXPECT_EQ(call.status.cause, WINDOWPLAY_CAUSE_FAILED) << wp::test::Describe(call.status);
      EXPECT_EQ(call.status.error, E_FAIL) << wp::test::Describe(call.status);
    }
  }
  // Closed: nothing left to seek or pause; the streams it had stay told.
  windowplay_status status = recorder.At(static_cast<size_t>(closed));
  EXPECT_EQ(status.capabilities, 0u);
  EXPECT_EQ(status.streams, kBoth);
  EXPECT_EQ(status.position, 0);
  // Read again, as when it closed.
  status = ReadStatus(player);
  EXPECT_EQ(status.cause, WINDOWPLAY_CAUSE_FAILED);
  EXPECT_EQ(status.error, E_FAIL);
  // Closed by itself answers as closed by the host: no callback is taken
  // (nothing will change any more), and the status still tells why.
  StatusRecorder late;
  EXPECT_EQ(late.Attach(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(ReadStatus(player).error, E_FAIL);
}

// ---- A closed handle --------------------------------------------------------

TEST(ClosedByTheHost, ReadsClosedByRequestAndTakesNoCallback) {
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(playbackClose(player), S_OK);
  windowplay_status status = ReadStatus(player);
  EXPECT_EQ(status.state, WINDOWPLAY_STATE_CLOSED);
  EXPECT_EQ(status.cause, WINDOWPLAY_CAUSE_REQUEST);
  EXPECT_EQ(status.error, S_OK);
  EXPECT_EQ(status.position, 0);
  EXPECT_EQ(status.duration, 0);
  EXPECT_EQ(status.capabilities, 0u);
  StatusRecorder recorder;
  EXPECT_EQ(recorder.Attach(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(setStatusCallback(player, nullptr, nullptr), MF_E_INVALIDREQUEST);
  EXPECT_EQ(setStatusCallback(nullptr, nullptr, nullptr), E_POINTER);
}

// ---- What the source can do -------------------------------------------------

TEST(Capabilities, AFileSeeksAndPausesInEveryStateButClosed) {
  StatusRecorder recorder;
  Player player;
  ASSERT_EQ(player.Open("av.mp4"), S_OK);
  // Known once the file is open, before it plays.
  EXPECT_EQ(ReadStatus(player).capabilities, kEverything);
  ASSERT_EQ(recorder.Attach(player), S_OK);
  ASSERT_GE(recorder.WaitForState(Playing, WINDOWPLAY_CAUSE_STARTED), 0);
  ASSERT_EQ(playbackstop(player), S_OK);
  int stopped = recorder.WaitForState(Stopped, WINDOWPLAY_CAUSE_REQUEST);
  ASSERT_GE(stopped, 0);
  EXPECT_EQ(recorder.At(static_cast<size_t>(stopped)).capabilities, kEverything);
  for (const StatusRecorder::Call& call : recorder.Calls())
    EXPECT_EQ(call.status.capabilities, kEverything) << wp::test::Describe(call.status);
}

// ---- The position -------------------------------------------------------------

// Paused, getCurrentPlaybackPosition reads 0 as it always has; the status
// reads where the clip stands, and holds it.
TEST(Position, PausedReadsWhereItStandsAndStoppedReadsZero) {
  Player player;
  player.OpenPlaying("tone_6s.wav");
  ASSERT_TRUE(wp::test::WaitUntil([&] { return getCurrentPlaybackPosition(player) > 3000000; }));
  ASSERT_EQ(playbackPause(player), S_OK);
  windowplay_status paused = ReadStatus(player);
  EXPECT_EQ(paused.state, WINDOWPLAY_STATE_PAUSED);
  EXPECT_GT(paused.position, 3000000);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
  // The session pauses a moment after the call; from then on it holds still.
  MFTIME still = -1;
  ASSERT_TRUE(wp::test::WaitUntil([&] {
    MFTIME before = ReadStatus(player).position;
    std::this_thread::sleep_for(50ms);
    still = ReadStatus(player).position;
    return still == before;
  })) << "never held still while paused";
  EXPECT_LT(still - paused.position, 5000000) << "ran on after the pause";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ReadStatus(player).position, still) << "moved while paused";
  paused.position = still;
  // Resumed from there.
  ASSERT_EQ(playbackPlay(player), S_OK);
  windowplay_status playing = ReadStatus(player);
  EXPECT_GE(playing.position, paused.position);
  EXPECT_LT(playing.position, paused.position + 10000000) << "jumped on resuming";
  ASSERT_EQ(playbackstop(player), S_OK);
  EXPECT_EQ(ReadStatus(player).position, 0);
  // Stopped, a seek pauses there: the status reads it.
  ASSERT_EQ(playbackSeek(player, 40000000), S_OK);
  EXPECT_TRUE(wp::test::WaitUntil([&] {
    MFTIME at = ReadStatus(player).position;
    return at > 40000000 - 500000 && at < 40000000 + 500000;
  })) << "reads " << ReadStatus(player).position;
  EXPECT_EQ(getstate(player), Paused);
}

}  // namespace
