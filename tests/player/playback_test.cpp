// Real clips, played through the exported functions: playback starts by
// itself, ends by itself, and the queries follow the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "player_support.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::WaitForState;

namespace {

// Each clip plays into a window of the test's own.
class Playback : public testing::Test {
 protected:
  void SetUp() override {
    window_ = wp::test::X11Window::Create(320, 240, {0, 0, 255});
    ASSERT_TRUE(window_) << "no X display";
  }
  HWND window() const { return window_->hwnd(); }
  std::unique_ptr<wp::test::X11Window> window_;
};

TEST_F(Playback, StartsByItselfAndPlayIsRefusedUntilPausedOrStopped) {
  Player player;
  // The session is held before it resolves the topology: Opening until it may go on.
  wp::faults::Hold(wp::faults::Gate::TopologyResolution);
  ASSERT_EQ(player.Open("av.mp4", window()), S_OK);
  EXPECT_EQ(getstate(player), Opening);
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(playbackPause(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(playbackstop(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(getstate(player), Opening);
  wp::faults::Release(wp::faults::Gate::TopologyResolution);
  EXPECT_TRUE(WaitForState(player, Playing));
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(getstate(player), Playing);
}

// Opening is recorded once SetTopology returns, and the session may have
// made the topology ready and the player Playing before that: Opening must
// not undo it, or Play and Pause would be refused while it plays.
TEST_F(Playback, OpeningRecordedLateNeverUndoesPlaying) {
  Player player;
  ASSERT_EQ(CPlayer::Create(window(), player.put()), S_OK);
  wp::faults::Hold(wp::faults::Gate::SetTopologyReturn);
  HRESULT opened = E_FAIL;
  std::thread opener([&] { opened = player->OpenMedia(wp::test::MediaPathW("av.mp4").c_str()); });
  // Playing while OpenMedia still waits for SetTopology to return.
  bool playedFirst = WaitForState(player, Playing);
  wp::faults::Release(wp::faults::Gate::SetTopologyReturn);
  opener.join();
  ASSERT_TRUE(playedFirst) << "state " << getstate(player);
  ASSERT_EQ(opened, S_OK);
  EXPECT_EQ(getstate(player), Playing);
  EXPECT_EQ(playbackPause(player), S_OK);
  EXPECT_EQ(playbackPlay(player), S_OK);
  EXPECT_EQ(getstate(player), Playing);
}

TEST_F(Playback, EndsStoppedByItselfAndPlaysAgainFromTheStart) {
  Player player;
  player.OpenPlaying("av_1s.mp4", window());
  ASSERT_TRUE(WaitForState(player, Stopped, 5s));
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);

  const auto played = std::chrono::steady_clock::now();
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_EQ(getstate(player), Playing);
  MFTIME position = 0;
  ASSERT_TRUE(wp::test::WaitUntil([&] { return (position = getCurrentPlaybackPosition(player)) > 0; }));
  // Never further than the wall has run since the play, however long a
  // loaded machine kept this thread from reading; from the end, it would
  // be ahead by the whole clip.
  const double sincePlay =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
  EXPECT_LE(position / 1e7, sincePlay + 0.05) << "the second run did not start from the beginning";
  EXPECT_TRUE(WaitForState(player, Stopped, 5s));
}

// A host that plays again the moment it hears of the end, while the
// session is still busy ending: the position is the new run's from its
// first reading, never the old end's.
TEST_F(Playback, PlayedAgainAtTheEndNeverReadsTheOldEnd) {
  Player player;
  wp::faults::Hold(wp::faults::Gate::EndAnnounced);
  player.OpenPlaying("av_1s.mp4", window());
  ASSERT_TRUE(WaitForState(player, Stopped, 5s));
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_EQ(getstate(player), Playing);
  // The session's thread is held after announcing the end: the new start
  // waits behind it, and nothing has played since the play.
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
  wp::faults::Release(wp::faults::Gate::EndAnnounced);
  EXPECT_TRUE(WaitForState(player, Stopped, 5s));
}

struct DurationCase {
  const char* clip;
  MFTIME duration;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.clip; }

class Duration : public Playback, public testing::WithParamInterface<DurationCase> {};

TEST_P(Duration, IsTheFilesAndDoesNotChangeWhilePlaying) {
  Player player;
  ASSERT_EQ(player.Open(GetParam().clip, window()), S_OK);
  EXPECT_NEAR(static_cast<double>(getDuration(player)), GetParam().duration, 500000.0);
  MFTIME opened = getDuration(player);
  ASSERT_TRUE(WaitForState(player, Playing));
  EXPECT_EQ(getDuration(player), opened);
}

INSTANTIATE_TEST_SUITE_P(Clips, Duration,
                         testing::Values(DurationCase{"av.mp4", 30000000},
                                         DurationCase{"av_1s.mp4", 10000000},
                                         DurationCase{"tone.wav", 20000000},
                                         DurationCase{"two_audio.mkv", 30000000}));

TEST_F(Playback, PositionFollowsTheClockAndReadsZeroWhilePaused) {
  Player player;
  player.OpenPlaying("av.mp4", window());
  // Playing is recorded once the start is accepted; the clock runs once it is made.
  ASSERT_TRUE(wp::test::WaitUntil([&] { return getCurrentPlaybackPosition(player) > 0; }));
  auto t0 = std::chrono::steady_clock::now();
  MFTIME p0 = getCurrentPlaybackPosition(player);
  std::this_thread::sleep_for(500ms);
  MFTIME p1 = getCurrentPlaybackPosition(player);
  const double elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - t0)
                             .count() *
                         10.0;
  // Never ahead of the wall, which was read around both positions (a wrong
  // unit, or a clock not tied to what plays); behind it only by what a
  // loaded machine can stall, not three quarters of the time (a clock that
  // stands or crawls).
  EXPECT_LE(static_cast<double>(p1 - p0), elapsed + 500000.0);
  EXPECT_GE(static_cast<double>(p1 - p0), elapsed / 4);

  ASSERT_EQ(playbackPause(player), S_OK);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);

  // Resumes where it paused, not from the start.
  ASSERT_EQ(playbackPlay(player), S_OK);
  MFTIME resumed = 0;
  ASSERT_TRUE(wp::test::WaitUntil([&] { return (resumed = getCurrentPlaybackPosition(player)) > 0; }));
  EXPECT_GE(resumed, p1);

  ASSERT_EQ(playbackstop(player), S_OK);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
}

}  // namespace
