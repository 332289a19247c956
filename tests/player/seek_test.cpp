// Seeking, read from the window: frames.mp4 shows each frame's number in
// binary, so the picture after a seek says which frame the player went to.
// The frames asked for lie between key frames (one a second): a seek to the
// nearest key frame shows another number.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "faults.h"
#include "player_support.h"
#include "status_recorder.h"
#include "support/http_file_server.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::X11Window;

namespace {

constexpr int kFps = 30;
constexpr MFTIME kFrame = 10000000 / kFps;

// The middle of frame `n`: a position no rounding moves to a neighbour.
MFTIME MiddleOf(int n) { return n * kFrame + kFrame / 2; }

// The number frames.mp4 shows in `window` (the picture filling it), or -1
// while what it shows is no number (the window's own colour, a frame half
// drawn).
int ShownFrame(const X11Window& window) {
  const std::vector<Rgb> pixels = window.Capture();
  if (pixels.size() != static_cast<size_t>(window.width()) * window.height()) return -1;
  int n = 0;
  const int bar = window.width() / 8;
  for (int bit = 0; bit < 8; ++bit) {
    const Rgb p = pixels[static_cast<size_t>(window.height() / 2) * window.width() + bit * bar +
                         bar / 2];
    if (wp::test::Near(p, {255, 255, 255}, 40)) {
      n |= 1 << bit;
    } else if (!wp::test::Near(p, {0, 0, 0}, 40)) {
      return -1;
    }
  }
  return n;
}

// Waits until the window shows frame `n`; false, and the last frame read,
// when it does not.
bool WaitForFrame(const X11Window& window, int n, int* shown) {
  return wp::test::WaitUntil(
      [&] {
        *shown = ShownFrame(window);
        return *shown == n;
      },
      wp::test::kPlatformBound);
}

class Seek : public testing::Test {
 protected:
  void SetUp() override {
    window_ = X11Window::Create(320, 240, {0, 0, 255});
    ASSERT_TRUE(window_) << "no X display";
    player_.OpenPlaying("frames.mp4", window_->hwnd());
    ASSERT_EQ(resize_video(player_, 320, 240), S_OK);
  }
  std::unique_ptr<X11Window> window_;
  Player player_;
};

struct StillCase {
  const char* name;
  bool stop;  // stopped before the seek, else paused
  int frame;
  // The caller's thread is held for a while between the seek's start and
  // the pause the player makes after it, as a busy machine may hold it.
  bool pauseLate = false;
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class SeekWhileStill : public Seek, public testing::WithParamInterface<StillCase> {};

// Paused or stopped, the player is paused at the new position with that
// frame shown, and plays on from there.
TEST_P(SeekWhileStill, ShowsTheRequestedFrameThenPlaysFromIt) {
  const StillCase& c = GetParam();
  ASSERT_EQ(c.stop ? playbackstop(player_) : playbackPause(player_), S_OK);

  if (c.pauseLate) {
    wp::faults::Hold(wp::faults::Gate::TransportReturn);
    HRESULT hr = E_FAIL;
    std::thread seek([&] { hr = playbackSeek(player_, MiddleOf(c.frame)); });
    EXPECT_TRUE(wp::faults::WaitUntilHeld(wp::faults::Gate::TransportReturn, 1,
                                          wp::test::kPlatformBound));
    std::this_thread::sleep_for(300ms);
    wp::faults::Release(wp::faults::Gate::TransportReturn);
    seek.join();
    ASSERT_EQ(hr, S_OK);
  } else {
    ASSERT_EQ(playbackSeek(player_, MiddleOf(c.frame)), S_OK);
  }
  EXPECT_EQ(getstate(player_), Paused);
  int shown = -1;
  EXPECT_TRUE(WaitForFrame(*window_, c.frame, &shown)) << "shows frame " << shown;
  EXPECT_EQ(getCurrentPlaybackPosition(player_), 0);  // paused: the position reads 0
  // The status reads where the picture stands: within the frame shown.
  const MFTIME at = wp::test::ReadStatus(player_).position;
  EXPECT_GE(at, c.frame * kFrame) << "the status's position is before the frame shown";
  EXPECT_LT(at, (c.frame + 1) * kFrame) << "the status's position is past the frame shown";
  // Still: no later frame follows.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ShownFrame(*window_), c.frame);

  ASSERT_EQ(playbackPlay(player_), S_OK);
  MFTIME position = 0;
  ASSERT_TRUE(wp::test::WaitUntil([&] {
    position = getCurrentPlaybackPosition(player_);
    return position > 0;
  }));
  EXPECT_GE(position, MiddleOf(c.frame) - kFrame) << "plays from the seek's position";
  EXPECT_TRUE(wp::test::WaitUntil([&] { return ShownFrame(*window_) > c.frame; }))
      << "plays on after frame " << c.frame;
}

INSTANTIATE_TEST_SUITE_P(Frames, SeekWhileStill,
                         testing::Values(StillCase{"PausedMidSecond", false, 45},
                                         StillCase{"PausedBack", false, 7},
                                         StillCase{"PausedBackPauseLate", false, 7, true},
                                         StillCase{"StoppedPauseLate", true, 60, true},
                                         StillCase{"PausedLastSecond", false, 100},
                                         StillCase{"Stopped", true, 75}),
                         [](const testing::TestParamInfo<StillCase>& info) {
                           return info.param.name;
                         });

TEST_F(Seek, WhilePlayingPlaysOnFromThere) {
  ASSERT_EQ(playbackSeek(player_, MiddleOf(80)), S_OK);
  EXPECT_EQ(getstate(player_), Playing);
  MFTIME position = 0;
  EXPECT_TRUE(wp::test::WaitUntil([&] {
    position = getCurrentPlaybackPosition(player_);
    return position >= MiddleOf(80) - kFrame;
  })) << "position " << position;
  EXPECT_TRUE(wp::test::WaitUntil([&] { return ShownFrame(*window_) >= 80; }));
  // From 2.7 s of 4 the end comes by itself.
  EXPECT_TRUE(wp::test::WaitForState(player_, Stopped));
}

TEST_F(Seek, SeveralInARowWhilePausedEndOnTheLast) {
  ASSERT_EQ(playbackPause(player_), S_OK);
  for (int frame : {30, 90, 15}) ASSERT_EQ(playbackSeek(player_, MiddleOf(frame)), S_OK);
  int shown = -1;
  EXPECT_TRUE(WaitForFrame(*window_, 15, &shown)) << "shows frame " << shown;
  EXPECT_EQ(getstate(player_), Paused);
}

// A server that ignores range requests answers a range with the whole file
// from its start, whether or not it says it takes none: its source cannot
// seek, and a seek is refused at the call in every state while the player
// goes on as it was. One that takes ranges seeks as a local file does.
struct SourceCase {
  const char* name;
  wp::test::HttpFileServer::Ranges ranges;
  HRESULT seek;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SeekOverHttp : public testing::TestWithParam<SourceCase> {};

TEST_P(SeekOverHttp, IsRefusedWhereTheServerCannotSeek) {
  const SourceCase& c = GetParam();
  wp::test::HttpFileServer server(wp::test::MediaPath("av_faststart.mp4"), {c.ranges, {}});
  ASSERT_TRUE(server.ok());
  Player player;
  ASSERT_EQ(letsplayfile(server.url("clip.mp4").c_str(), nullptr, player.put()), S_OK);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing)) << "state " << getstate(player);
  const MFTIME target = getDuration(player) * 3 / 4;

  const MFTIME before = getCurrentPlaybackPosition(player);
  EXPECT_EQ(playbackSeek(player, target), c.seek);
  EXPECT_EQ(getstate(player), Playing);
  MFTIME position = 0;
  if (FAILED(c.seek)) {
    // Played on from where it was: the clock runs, the player is still open.
    EXPECT_TRUE(wp::test::WaitUntil(
        [&] { return (position = getCurrentPlaybackPosition(player)) > before + 3000000; }))
        << "position " << position;
    EXPECT_LT(position, target) << "moved all the same";
  } else {
    EXPECT_TRUE(wp::test::WaitUntil(
        [&] { return (position = getCurrentPlaybackPosition(player)) >= target; }))
        << "position " << position;
  }
  EXPECT_EQ(getstate(player), Playing);

  ASSERT_EQ(playbackPause(player), S_OK);
  EXPECT_EQ(playbackSeek(player, target / 2), c.seek);
  EXPECT_EQ(getstate(player), Paused);
  ASSERT_EQ(playbackstop(player), S_OK);
  EXPECT_EQ(playbackSeek(player, target / 2), c.seek);
  EXPECT_EQ(getstate(player), FAILED(c.seek) ? Stopped : Paused);
  // From the start again, as any stopped player plays.
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_TRUE(wp::test::WaitUntil([&] { return getCurrentPlaybackPosition(player) > 0; }));
  EXPECT_EQ(getstate(player), Playing);
}

INSTANTIATE_TEST_SUITE_P(Servers, SeekOverHttp,
                         testing::Values(SourceCase{"RangesIgnored",
                                                    wp::test::HttpFileServer::Ranges::Ignored,
                                                    MF_E_INVALIDREQUEST},
                                         SourceCase{"RangesRefused",
                                                    wp::test::HttpFileServer::Ranges::Refused,
                                                    MF_E_INVALIDREQUEST},
                                         SourceCase{"WithRanges",
                                                    wp::test::HttpFileServer::Ranges::Answered,
                                                    S_OK}),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                           return info.param.name;
                         });

}  // namespace
