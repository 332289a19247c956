// The position keeps time through the exported functions: it follows the
// wall clock from the start and after every resume, keeps moving after a
// long run of pause/resume pairs, and never passes the duration.
//
// Run once in each sound environment tools/test makes (tests/CMakeLists.txt):
// no server, and with PULSE_SERVER set to its daemon without rewinds and to
// the one with rewinds, which holds new and resumed streams back for up to 2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "player_support.h"

using namespace std::chrono_literals;
using wp::test::Player;

namespace {

using Clock = std::chrono::steady_clock;

// What the position did over a stretch of playing, read every 5 ms.
struct Watch {
  MFTIME first = -1, last = -1, highest = 0;
  Clock::duration elapsed{}, longestStill{}, finalStill{};
  bool backwards = false;
  bool stillPlaying = true;  // Playing all the way
};

// Reads for `length`, or until the player leaves Playing. A reading counts
// only when the player is still Playing after it. At the end the session
// stops, and its clock reads 0, a moment before the player hears of it.
Watch WatchPosition(CPlayer* player, Clock::duration length) {
  Watch w;
  const auto start = Clock::now();
  auto runStart = start, now = start;
  auto ended = [&] { return getstate(player) != Playing; };
  while ((now = Clock::now()) - start < length) {
    const MFTIME position = getCurrentPlaybackPosition(player);
    if (ended() || (position == 0 && w.last > 0 && wp::test::WaitUntil(ended, 1s))) {
      w.stillPlaying = false;
      break;
    }
    if (w.first < 0) {
      w.first = w.last = w.highest = position;
      runStart = now;
    } else if (position != w.last) {
      w.backwards = w.backwards || position < w.last;
      w.longestStill = std::max(w.longestStill, now - runStart);
      runStart = now;
      w.last = position;
      w.highest = std::max(w.highest, position);
    }
    std::this_thread::sleep_for(5ms);
  }
  w.finalStill = now - runStart;
  w.longestStill = std::max(w.longestStill, w.finalStill);
  w.elapsed = now - start;
  return w;
}

MFTIME Ticks(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * 10;
}

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::ostream& operator<<(std::ostream& out, const Watch& w) {
  return out << "from " << w.first / 10000 << " ms to " << w.last / 10000 << " ms in "
             << Ms(w.elapsed) << " ms, standing still up to " << Ms(w.longestStill) << " ms";
}

// Bounds for a stretch of playing. Under the sanitizers on two busy cores a
// healthy player stands still only while its pipeline changes state, tens of
// milliseconds; 1 s still catches the faults seen: a stall of 1.2-1.6 s
// after the start on a sound server with rewinds, and a position that never
// moved again after a resume.
constexpr auto kLongestStill = 1000ms;

void ExpectKeptTime(const Watch& w, MFTIME duration, const char* when) {
  SCOPED_TRACE(when);
  EXPECT_TRUE(w.stillPlaying) << w;
  EXPECT_LT(Ms(w.longestStill), Ms(kLongestStill)) << w;
  // It moved with the wall clock: at least the stretch less the bound.
  EXPECT_GE(w.last - w.first, Ticks(w.elapsed - kLongestStill)) << w;
  EXPECT_FALSE(w.backwards) << w;
  EXPECT_LE(w.highest, duration) << w;
}

struct TimekeepingCase {
  const char* clip;  // 6 s long
};

void PrintTo(const TimekeepingCase& c, std::ostream* os) { *os << c.clip; }

class Timekeeping : public testing::TestWithParam<TimekeepingCase> {
 protected:
  void SetUp() override {
    const char* server = std::getenv("PULSE_SERVER");
    if (std::getenv("WP_TEST_REQUIRE_SERVER") && (!server || !*server))
      FAIL() << "no test sound server: run tools/test";
  }
};

// Each resume is a start of its own: the sound server may hold the stream
// back again, and the picture and the position must not wait for it.
TEST_P(Timekeeping, FollowsTheClockFromTheStartAndAfterEachResumeToTheEnd) {
  Player player;
  player.OpenPlaying(GetParam().clip);
  const MFTIME duration = getDuration(player);
  ExpectKeptTime(WatchPosition(player, 1500ms), duration, "after the start");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(playbackPause(player), S_OK);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(playbackPlay(player), S_OK);
    ExpectKeptTime(WatchPosition(player, 1200ms), duration, "after a resume");
  }
  // To the end: it comes, and the position never reads past the duration
  // on the way (nor stands at it for long).
  const Watch end = WatchPosition(player, 10s);
  EXPECT_FALSE(end.stillPlaying) << "no end: " << end;
  EXPECT_LT(Ms(end.longestStill), Ms(kLongestStill)) << end;
  EXPECT_LE(end.highest, duration) << end;
  EXPECT_FALSE(end.backwards) << end;
  EXPECT_EQ(getstate(player), Stopped);
}

// Hosts that toggle on every key press can pause and resume faster than the
// sound server answers. After 200 pairs it still plays, and keeps time.
TEST_P(Timekeeping, TwoHundredPauseResumePairsLeaveItMoving) {
  Player player;
  player.OpenPlaying(GetParam().clip);
  const MFTIME duration = getDuration(player);
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(playbackPause(player), S_OK) << "pair " << i;
    ASSERT_EQ(playbackPlay(player), S_OK) << "pair " << i;
  }
  // The session carries the requests out one by one; then it moves on.
  const MFTIME before = getCurrentPlaybackPosition(player);
  ASSERT_TRUE(wp::test::WaitUntil(
      [&] { return getCurrentPlaybackPosition(player) > before + 1000000; }, 30s))
      << "standing at " << getCurrentPlaybackPosition(player) / 10000 << " ms, state "
      << getstate(player);
  ExpectKeptTime(WatchPosition(player, 1500ms), duration, "after the pairs");
}

INSTANTIATE_TEST_SUITE_P(Clips, Timekeeping,
                         testing::Values(TimekeepingCase{"tone_6s.wav"},
                                         TimekeepingCase{"av_6s.mp4"},
                                         TimekeepingCase{"av_6s.webm"}),
                         [](const testing::TestParamInfo<TimekeepingCase>& info) {
                           std::string name = info.param.clip;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
