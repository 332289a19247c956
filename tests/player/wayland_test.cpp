// Players opened into a host's Wayland surface (letsplayfileWayland), each
// test with a Weston and a host of its own, checked in what the compositor
// composites: the natural size until the host resizes, the letterboxed
// rectangle, the frame a paused or stopped player keeps through the host's
// own commits, two players in two surfaces of one window, hosts that
// dispatch their queue on a thread of their own or never, closing while
// playing, a compositor without wp_viewporter, and a compositor killed
// under a playing player.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player_support.h"
#include "support/session_harness.h"
#include "support/wayland_host.h"
#include "support/wayland_proxy.h"
#include "support/weston.h"

namespace {

using namespace std::chrono_literals;
using wp::test::Box;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::Scene;
using wp::test::ShowsWithin;
using wp::test::WaylandHost;
using wp::test::Weston;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kHost = {0, 0, 255};
constexpr Rgb kOtherHost = {120, 40, 160};
// The clips go through I420 and back; scaled edges blend.
constexpr int kTolerance = 12;

std::string Shows(const Weston& weston, Box picture, std::vector<Box> bars, Rgb around) {
  return ShowsWithin(weston, Scene(picture, kRed, std::move(bars), around), kTolerance);
}

// frames.mp4 shows its frame number in eight 40-pixel columns, the lowest
// bit on the left, white for a 1: the number the output shows at its origin.
int FrameShown(const Weston& weston) {
  const std::vector<Rgb> pixels = weston.Screenshot();
  if (pixels.empty()) return -1;
  int number = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const Rgb c = pixels[static_cast<size_t>(120) * weston.width() + bit * 40 + 20];
    if (c.r > 128) number |= 1 << bit;
  }
  return number;
}

// The picture moves on: the frame shown changes, within a bound that only
// a picture that stopped exceeds.
bool FramesAdvance(const Weston& weston) {
  const int first = FrameShown(weston);
  return wp::test::WaitUntil(
      [&] {
        const int now = FrameShown(weston);
        return first >= 0 && now >= 0 && now != first;
      },
      5s * wp::test::kSlowdown);
}

class WaylandPlayer : public testing::Test {
 protected:
  void SetUp() override {
    weston_ = std::make_unique<Weston>(kWidth, kHeight);
    ASSERT_TRUE(weston_->running()) << "no weston";
    host_ = WaylandHost::Connect(weston_->socket(), kHost);
    ASSERT_TRUE(host_);
    ASSERT_EQ(host_->width(), kWidth);  // fullscreen: the whole output
    ASSERT_EQ(host_->height(), kHeight);
  }
  HRESULT Open(Player& player, const std::string& clip, WaylandHost& host,
               wl_surface* surface = nullptr) {
    return letsplayfileWayland(wp::test::MediaPath(clip).c_str(), host.display(),
                               surface ? surface : host.surface(), player.put());
  }
  void OpenPlaying(Player& player, const std::string& clip, wl_surface* surface = nullptr) {
    ASSERT_EQ(Open(player, clip, *host_, surface), S_OK);
    ASSERT_TRUE(wp::test::WaitForState(player, Playing)) << "state " << getstate(player);
  }
  std::unique_ptr<Weston> weston_;
  std::unique_ptr<WaylandHost> host_;
};

TEST_F(WaylandPlayer, RefusesANullDisplayOrSurfaceAndLeavesThePlayerUntouched) {
  const std::string path = wp::test::MediaPath("av.mp4");
  CPlayer* untouched = reinterpret_cast<CPlayer*>(0x5a5a);
  EXPECT_EQ(letsplayfileWayland(path.c_str(), nullptr, host_->surface(), &untouched), E_POINTER);
  EXPECT_EQ(letsplayfileWayland(path.c_str(), host_->display(), nullptr, &untouched), E_POINTER);
  EXPECT_EQ(letsplayfileWayland(nullptr, host_->display(), host_->surface(), &untouched),
            E_POINTER);
  EXPECT_EQ(untouched, reinterpret_cast<CPlayer*>(0x5a5a));
  EXPECT_EQ(letsplayfileWayland(path.c_str(), host_->display(), host_->surface(), nullptr),
            E_POINTER);
  // A missing file is refused as letsplayfile refuses it.
  EXPECT_EQ(letsplayfileWayland((path + ".missing").c_str(), host_->display(), host_->surface(),
                                &untouched),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(untouched, reinterpret_cast<CPlayer*>(0x5a5a));
}

// Until the host resizes, the picture at its natural size at the surface's
// origin; then each rectangle letterboxed, centred, the host's surface
// around it, and nothing of the rectangle before it left.
struct Step {
  const char* what;
  int width, height;  // resize_video's; 0: none yet
  Box picture;
  std::vector<Box> bars;
};

TEST_F(WaylandPlayer, TheNaturalSizeUntilTheHostResizesThenEachRectangleLetterboxed) {
  Player player;
  OpenPlaying(player, "av.mp4");
  windowplay_size width = 0, height = 0;
  ASSERT_TRUE(wp::test::WaitUntil([&] {
    return getVideoSize(player, &width, &height) == S_OK && width > 0;
  }));
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  const Step steps[] = {
      {"natural size", 0, 0, {0, 0, 320, 240}, {}},
      {"the whole surface", 640, 480, {0, 0, 640, 480}, {}},
      {"wide: bars left and right", 640, 240, {160, 0, 320, 240}, {{0, 0, 160, 240}, {480, 0, 160, 240}}},
      {"tall: bars above and below", 320, 480, {0, 120, 320, 240}, {{0, 0, 320, 120}, {0, 360, 320, 120}}},
      {"a quarter", 160, 120, {0, 0, 160, 120}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.width) {
      ASSERT_EQ(resize_video(player, step.width, step.height), S_OK);
    }
    EXPECT_EQ(Shows(*weston_, step.picture, step.bars, kHost), "");
  }
}

// Paused or stopped, the compositor keeps the player's frame: the host
// repaints and commits its own surface, the picture stays; a resize lays
// the kept frame out anew; repaint_video commits it again.
struct StillCase {
  const char* name;
  bool stop;
};

class WaylandStill : public WaylandPlayer, public testing::WithParamInterface<StillCase> {};

TEST_P(WaylandStill, KeepsItsFrameThroughTheHostsCommitsAndResizes) {
  Player player;
  OpenPlaying(player, "av.mp4");
  ASSERT_EQ(resize_video(player, 320, 240), S_OK);
  ASSERT_EQ(Shows(*weston_, {0, 0, 320, 240}, {}, kHost), "");
  ASSERT_EQ(GetParam().stop ? playbackstop(player) : playbackPause(player), S_OK);
  ASSERT_TRUE(wp::test::WaitUntil([&] {
    const MFCLOCK_STATE state = wp::test::ClockState(CPlayerInspector::Session(player).get());
    return state == (GetParam().stop ? MFCLOCK_STATE_STOPPED : MFCLOCK_STATE_PAUSED);
  }));

  host_->Paint(kOtherHost);
  EXPECT_EQ(Shows(*weston_, {0, 0, 320, 240}, {}, kOtherHost), "");
  ASSERT_EQ(resize_video(player, 640, 240), S_OK);
  EXPECT_EQ(Shows(*weston_, {160, 0, 320, 240}, {{0, 0, 160, 240}, {480, 0, 160, 240}},
                  kOtherHost),
            "");
  ASSERT_EQ(repaint_video(player), S_OK);
  host_->Paint(kHost);
  EXPECT_EQ(Shows(*weston_, {160, 0, 320, 240}, {{0, 0, 160, 240}, {480, 0, 160, 240}}, kHost), "");
}

INSTANTIATE_TEST_SUITE_P(
    States, WaylandStill, testing::Values(StillCase{"Paused", false}, StillCase{"Stopped", true}),
    [](const testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

// One window, two sub-surfaces of the host's own, a player in each.
TEST_F(WaylandPlayer, TwoPlayersInTwoSurfacesOfOneWindow) {
  const Rgb green = {0, 200, 0};
  wl_surface* left = host_->AddChild(0, 0, 320, 240, green);
  wl_surface* right = host_->AddChild(320, 240, 320, 240, green);
  Player first, second;
  OpenPlaying(first, "av.mp4", left);
  OpenPlaying(second, "av_faststart.mp4", right);
  ASSERT_EQ(resize_video(second, 160, 240), S_OK);  // tall: bars above and below
  EXPECT_EQ(ShowsWithin(*weston_,
                        [&](int x, int y) -> std::optional<Rgb> {
                          if (Box{0, 0, 320, 240}.Holds(x, y, 1)) return kRed;
                          if (Box{320, 300, 160, 120}.Holds(x, y, 1)) return kRed;
                          if (Box{320, 240, 160, 240}.Holds(x, y, 2) &&
                              !Box{320, 300, 160, 120}.Holds(x, y, -1))
                            return Rgb{0, 0, 0};
                          if (Box{480, 240, 160, 240}.Holds(x, y, 1)) return green;
                          if (x < 318 && y > 242) return kHost;
                          if (x > 322 && y < 238) return kHost;
                          return std::nullopt;
                        },
                        kTolerance),
            "");
}

// A host dispatching its default queue on a thread of its own while the
// player plays and the host resizes from another: the picture moves on,
// nothing blocks the host's loop, and closing under it returns.
TEST_F(WaylandPlayer, AHostDispatchingOnItsOwnThreadIsNeverBlocked) {
  host_->StartDispatching();
  Player player;
  OpenPlaying(player, "frames.mp4");
  EXPECT_TRUE(FramesAdvance(*weston_));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(resize_video(player, static_cast<unsigned short>(320 + i), 240), S_OK);
    ASSERT_EQ(repaint_video(player), S_OK);
  }
  ASSERT_EQ(resize_video(player, 320, 240), S_OK);
  EXPECT_TRUE(FramesAdvance(*weston_));
  EXPECT_EQ(playbackClose(player), S_OK);
  host_->StopDispatching();  // returns: its loop was never held
  EXPECT_EQ(host_->Error(), 0);
  EXPECT_TRUE(host_->Roundtrip());
}

// A host that never dispatches its queue while the player plays: the
// library's events come on its own queue, so the picture moves on.
TEST_F(WaylandPlayer, AHostThatNeverDispatchesStillSeesThePictureMove) {
  Player player;
  OpenPlaying(player, "frames.mp4");
  EXPECT_TRUE(FramesAdvance(*weston_));
  std::this_thread::sleep_for(500ms);  // more frames than the buffers the library has
  EXPECT_TRUE(FramesAdvance(*weston_));
}

TEST_F(WaylandPlayer, ClosingWhilePlayingTakesThePictureAwayAndLeavesTheHostsSurface) {
  Player player;
  OpenPlaying(player, "av.mp4");
  ASSERT_EQ(Shows(*weston_, {0, 0, 320, 240}, {}, kHost), "");
  EXPECT_EQ(playbackClose(player), S_OK);
  EXPECT_EQ(getstate(player), Closed);
  EXPECT_EQ(Shows(*weston_, {0, 0, 0, 0}, {}, kHost), "");
  EXPECT_EQ(host_->Error(), 0);
  EXPECT_TRUE(host_->Roundtrip());
  host_->Paint(kOtherHost);
  EXPECT_EQ(Shows(*weston_, {0, 0, 0, 0}, {}, kOtherHost), "");
  // The same surface takes a new player.
  Player again;
  OpenPlaying(again, "av.mp4");
  EXPECT_EQ(Shows(*weston_, {0, 0, 320, 240}, {}, kOtherHost), "");
}

// Weston behind a proxy that hides wp_viewporter: the library scales.
TEST_F(WaylandPlayer, ACompositorWithoutTheViewporterGetsPicturesScaledByTheLibrary) {
  wp::test::WaylandProxy proxy(weston_->socket(), {"wp_viewporter"});
  ASSERT_FALSE(proxy.socket().empty());
  auto host = WaylandHost::Connect(proxy.socket(), kOtherHost);
  ASSERT_TRUE(host);
  host_.reset();  // only the host behind the proxy is on screen
  Player player;
  ASSERT_EQ(Open(player, "av.mp4", *host), S_OK);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing));
  EXPECT_EQ(Shows(*weston_, {0, 0, 320, 240}, {}, kOtherHost), "");
  ASSERT_EQ(resize_video(player, 640, 240), S_OK);
  EXPECT_EQ(Shows(*weston_, {160, 0, 320, 240}, {{0, 0, 160, 240}, {480, 0, 160, 240}},
                  kOtherHost),
            "");
  ASSERT_EQ(resize_video(player, 600, 450), S_OK);
  EXPECT_EQ(Shows(*weston_, {0, 0, 600, 450}, {}, kOtherHost), "");
}

// The compositor stops reading (frozen) while the player plays and the host
// resizes on and on: nothing waits for it, and nothing overflows the
// display's buffer (libwayland would end the host's display); once it
// reads again, the picture moves on.
TEST_F(WaylandPlayer, ACompositorThatStopsReadingBlocksNothingAndTheHostsDisplayLives) {
  Player player;
  OpenPlaying(player, "frames.mp4");
  ASSERT_TRUE(FramesAdvance(*weston_));
  weston_->Stop();
  // Each resize is a new layout: far more requests than the socket holds.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(resize_video(player, static_cast<unsigned short>(200 + i % 400), 240), S_OK);
    ASSERT_EQ(repaint_video(player), S_OK);
  }
  // Before any round trip: libwayland 1.21 spins in one on a display that
  // failed for want of room.
  ASSERT_EQ(host_->Error(), 0);
  weston_->Resume();
  ASSERT_EQ(resize_video(player, 320, 240), S_OK);
  EXPECT_TRUE(host_->Roundtrip());
  // From the start again, whether the clip ended meanwhile (a slow machine
  // takes longer than the clip for the resizes) or not.
  ASSERT_EQ(playbackSeek(player, 0), S_OK);
  playbackPlay(player);  // INVALIDREQUEST if it was still playing: it plays on from 0
  EXPECT_TRUE(FramesAdvance(*weston_));
}

// The compositor is killed under a playing player: the host lives on, the
// player answers every call and closes.
TEST_F(WaylandPlayer, ACompositorKilledUnderAPlayingPlayerLeavesHostAndPlayerAnswering) {
  Player player;
  OpenPlaying(player, "av_6s.mp4");
  ASSERT_EQ(Shows(*weston_, {0, 0, 320, 240}, {}, kHost), "");
  weston_->Kill();
  ASSERT_TRUE(wp::test::WaitUntil([&] { return host_->Error() != 0; }));
  // Decoding and the clock go on without a picture to show.
  const windowplay_time before = getCurrentPlaybackPosition(player);
  EXPECT_TRUE(wp::test::WaitUntil([&] { return getCurrentPlaybackPosition(player) > before; }));
  EXPECT_EQ(getstate(player), Playing);
  EXPECT_EQ(resize_video(player, 640, 480), S_OK);
  EXPECT_EQ(repaint_video(player), S_OK);
  EXPECT_EQ(playbackPause(player), S_OK);
  EXPECT_TRUE(wp::test::WaitForState(player, Paused));
  EXPECT_EQ(playbackSeek(player, 10000000), S_OK);
  EXPECT_EQ(playbackPlay(player), S_OK);
  EXPECT_EQ(playbackClose(player), S_OK);
  EXPECT_EQ(getstate(player), Closed);
}

}  // namespace
