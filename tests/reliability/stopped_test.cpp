// Stopped players, as a playlist host keeps them: each lets go of its
// pipeline's threads and descriptors, keeps its last frame for repaints,
// and plays again from the beginning, after a stop and after the end.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::kSlowdown;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::WaitForState;
using wp::test::WaitUntil;
using wp::test::X11Window;

namespace {

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};

struct Usage {
  int threads;
  int descriptors;
};

Usage Measure() { return {wp::test::ThreadCount(), wp::test::DescriptorCount()}; }

// Once neither count has moved for 1.5 s: a stopped session's thread ends
// a second after its last request, GLib's pools end idle threads later.
Usage Steady() {
  Usage now = Measure();
  auto since = std::chrono::steady_clock::now();
  const auto deadline = since + 30s * kSlowdown;
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - since < 1500ms) {
    std::this_thread::sleep_for(100ms);
    Usage next = Measure();
    if (next.threads != now.threads || next.descriptors != now.descriptors)
      since = std::chrono::steady_clock::now();
    now = next;
  }
  return now;
}

// "" when the middle of `window` (all but a margin where scaling rounds)
// shows the red of the test clips; else what it shows.
std::string NotRed(const X11Window& window) {
  std::vector<Rgb> pixels = window.Capture();
  if (pixels.size() != static_cast<size_t>(window.width()) * window.height())
    return "could not read it";
  for (int y = 4; y < window.height() - 4; ++y)
    for (int x = 4; x < window.width() - 4; ++x) {
      const Rgb got = pixels[static_cast<size_t>(y) * window.width() + x];
      if (!wp::test::Near(got, kRed, 12)) {
        std::ostringstream out;
        out << got << " at " << x << "," << y;
        return out.str();
      }
    }
  return "";
}

bool ShowsRed(const X11Window& window, std::string* wrong) {
  return WaitUntil([&] { return (*wrong = NotRed(window)).empty(); }, 5s * kSlowdown);
}

class StoppedPlayer : public testing::Test {
 protected:
  void SetUp() override {
    window_ = X11Window::Create(160, 120, kBlue);
    ASSERT_TRUE(window_) << "no X display";
  }
  std::unique_ptr<X11Window> window_;
};

// Four players more, two stopped and two ended by themselves, cost no
// thread and no descriptor once they have settled: before, each kept about
// ten threads and seven descriptors.
TEST_F(StoppedPlayer, HoldsNoThreadAndNoDescriptorOnceSettled) {
  // Each window is on a test connection of its own: made before counting.
  std::array<std::unique_ptr<X11Window>, 4> windows;
  for (auto& window : windows) {
    window = X11Window::Create(160, 120, kBlue);
    ASSERT_TRUE(window);
  }
  // The first player loads what the process keeps for good: plugins, the
  // platform's work queue, GLib's pools, the display's connection.
  Player first;
  first.OpenPlaying("av.mp4", window_->hwnd());
  ASSERT_EQ(playbackstop(first), S_OK);
  const Usage baseline = Steady();

  std::array<Player, 4> players;
  for (int i = 0; i < 4; ++i) {
    players[i].OpenPlaying(i < 2 ? "av.mp4" : "av_1s.mp4", windows[i]->hwnd());
    if (i < 2) {
      ASSERT_EQ(playbackstop(players[i]), S_OK);
    }
  }
  for (int i = 2; i < 4; ++i)
    ASSERT_TRUE(WaitForState(players[i], Stopped, 10s * kSlowdown)) << "player " << i;

  Usage now{};
  const bool settled = WaitUntil(
      [&] {
        now = Measure();
        return now.threads <= baseline.threads && now.descriptors <= baseline.descriptors;
      },
      30s * kSlowdown);
  EXPECT_TRUE(settled) << "threads " << baseline.threads << " -> " << now.threads
                       << ", descriptors " << baseline.descriptors << " -> " << now.descriptors;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(getstate(players[i]), Stopped) << "player " << i;
}

enum class Halt { Stop, End };
struct AgainCase {
  const char* name;
  const char* clip;
  Halt halt;
};

class PlaysAgain : public StoppedPlayer, public testing::WithParamInterface<AgainCase> {};

// Its pipeline is made again: from the first frame, into the same window,
// and to the end by itself.
TEST_P(PlaysAgain, FromTheBeginningIntoItsWindow) {
  Player player;
  player.OpenPlaying(GetParam().clip, window_->hwnd());
  MFTIME haltedAt = 0;
  if (GetParam().halt == Halt::Stop) {
    ASSERT_TRUE(WaitUntil([&] { return (haltedAt = getCurrentPlaybackPosition(player)) > 15000000; },
                          10s * kSlowdown));
    ASSERT_EQ(playbackstop(player), S_OK);
  } else {
    haltedAt = getDuration(player);
    ASSERT_TRUE(WaitForState(player, Stopped, 10s * kSlowdown));
  }
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
  std::string wrong;
  ASSERT_TRUE(ShowsRed(*window_, &wrong)) << "the last frame is not shown: " << wrong;

  window_->Clear();
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_EQ(getstate(player), Playing);
  MFTIME first = 0;
  ASSERT_TRUE(WaitUntil([&] { return (first = getCurrentPlaybackPosition(player)) > 0; },
                        10s * kSlowdown));
  // Read as soon as it moves: a player that went on from where it halted
  // reads at least that (1.5 s, or the end); one that starts again reads
  // less unless this thread sleeps for all that time.
  EXPECT_LT(first, haltedAt) << "did not start again from the beginning";
  EXPECT_TRUE(ShowsRed(*window_, &wrong)) << "the second run draws nothing: " << wrong;
  EXPECT_TRUE(WaitForState(player, Stopped, 10s * kSlowdown)) << "state " << getstate(player);
}

INSTANTIATE_TEST_SUITE_P(
    Halts, PlaysAgain,
    testing::Values(AgainCase{"AfterStop", "av.mp4", Halt::Stop},
                    AgainCase{"AfterTheEnd", "av_1s.mp4", Halt::End}),
    [](const testing::TestParamInfo<AgainCase>& info) { return std::string(info.param.name); });

// With its pipeline gone, the last frame is still there: repainted, and
// placed anew by a resize.
TEST_F(StoppedPlayer, RepaintsAndPlacesItsLastFrame) {
  Player player;
  player.OpenPlaying("av.mp4", window_->hwnd());
  std::string wrong;
  ASSERT_TRUE(ShowsRed(*window_, &wrong)) << wrong;
  ASSERT_EQ(playbackstop(player), S_OK);
  std::this_thread::sleep_for(300ms);  // the pipeline goes on the session's thread

  window_->Clear();
  ASSERT_EQ(repaint_video(player), S_OK);
  EXPECT_TRUE(ShowsRed(*window_, &wrong)) << wrong;

  ASSERT_EQ(resize_video(player, 80, 60), S_OK);
  window_->Clear();
  ASSERT_EQ(repaint_video(player), S_OK);
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::vector<Rgb> pixels = window_->Capture();
        return pixels.size() == 160u * 120u && wp::test::Near(pixels[30 * 160 + 40], kRed, 12) &&
               pixels[90 * 160 + 120] == kBlue;
      },
      5s * kSlowdown))
      << "the picture is not in the top-left quarter";
}

// Stopped or paused again while its pipeline is being made: each answers
// as it would once playing, and a later play runs to the end.
TEST_F(StoppedPlayer, StoppedOrPausedAgainWhileItsPipelineIsMade) {
  Player player;
  player.OpenPlaying("av_1s.mp4", window_->hwnd());
  ASSERT_EQ(playbackstop(player), S_OK);

  ASSERT_EQ(playbackPlay(player), S_OK);
  ASSERT_EQ(playbackstop(player), S_OK);
  EXPECT_EQ(getstate(player), Stopped);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);

  ASSERT_EQ(playbackPlay(player), S_OK);
  ASSERT_EQ(playbackPause(player), S_OK);
  EXPECT_EQ(getstate(player), Paused);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
  std::this_thread::sleep_for(300ms);  // ready by now, and held paused
  EXPECT_EQ(getstate(player), Paused);

  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_TRUE(wp::test::Advances(player, 200000));
  EXPECT_TRUE(WaitForState(player, Stopped, 10s * kSlowdown)) << "state " << getstate(player);
}

// A host that flips play and stop as fast as it can: each stop lands while
// the pipeline is being made, when GStreamer 1.22 crashes if it is taken
// down (its decoder still adding the demuxer's streams); and the last play
// still runs to the end.
TEST_F(StoppedPlayer, PlayAndStopInQuickSuccession) {
  Player player;
  player.OpenPlaying("two_audio.mkv", window_->hwnd());
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    ASSERT_EQ(playbackstop(player), S_OK) << "flip " << i;
    ASSERT_EQ(playbackPlay(player), S_OK) << "flip " << i;
  }
  EXPECT_EQ(getstate(player), Playing);
  EXPECT_TRUE(wp::test::Advances(player, 200000));
  EXPECT_TRUE(WaitForState(player, Stopped, 10s * kSlowdown)) << "state " << getstate(player);
}

}  // namespace
