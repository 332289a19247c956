// The picture in the host's window: where resize_video puts it, what
// repaint_video restores, and that nothing is drawn without video. The test
// clips are solid red; the windows start in a colour of their own.
#include <gtest/gtest.h>

#include <sstream>

#include "player_support.h"
#include "support/session_harness.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::X11Window;

namespace {

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kGreen{0, 255, 0};
const int kTolerance = 12;  // the picture goes through I420 and back

struct Box {
  int left, top, right, bottom;
  // Inside, at least `margin` pixels from every edge (scaling may round there).
  bool Holds(int x, int y, int margin) const {
    return x >= left + margin && x < right - margin && y >= top + margin && y < bottom - margin;
  }
};

// "" when the window shows red inside `picture` and, outside it, `outside`
// (nothing checked outside when `outside` is null); else the first mismatch.
std::string Mismatch(const X11Window& window, Box picture, const Rgb* outside) {
  std::vector<Rgb> pixels = window.Capture();
  if (pixels.size() != static_cast<size_t>(window.width()) * window.height())
    return "could not read the window";
  for (int y = 0; y < window.height(); ++y) {
    for (int x = 0; x < window.width(); ++x) {
      const Rgb got = pixels[static_cast<size_t>(y) * window.width() + x];
      bool ok = true;
      if (picture.Holds(x, y, 2)) {
        ok = wp::test::Near(got, kRed, kTolerance);
      } else if (outside && !picture.Holds(x, y, -2)) {
        ok = got == *outside;
      }
      if (!ok) {
        std::ostringstream out;
        out << "at " << x << "," << y << ": " << got;
        return out.str();
      }
    }
  }
  return "";
}

// Drawing is asynchronous: waits for the window to show it.
void ExpectPicture(const X11Window& window, Box picture, const Rgb* outside) {
  std::string mismatch;
  auto deadline = std::chrono::steady_clock::now() + 3s * wp::test::kSlowdown;
  do {
    mismatch = Mismatch(window, picture, outside);
    if (mismatch.empty()) return;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << mismatch;
}

void ExpectUntouched(const X11Window& window) {
  std::this_thread::sleep_for(200ms);  // time for a stray frame
  Rgb background = window.background();
  EXPECT_EQ(Mismatch(window, {0, 0, 0, 0}, &background), "");
}

class Picture : public testing::Test {
 protected:
  void SetUp() override {
    window_ = X11Window::Create(320, 240, kBlue);
    ASSERT_TRUE(window_) << "no X display";
  }
  std::unique_ptr<X11Window> window_;
};

TEST_F(Picture, FillsTheWindowThenFollowsResize) {
  Player player;
  player.OpenPlaying("av.mp4", window_->hwnd());
  ExpectPicture(*window_, {0, 0, 320, 240}, nullptr);

  // The host repaints its window; the picture moves to the top-left quarter
  // and the rest stays the host's.
  ASSERT_EQ(resize_video(player, 160, 120), S_OK);
  window_->Clear();
  ExpectPicture(*window_, {0, 0, 160, 120}, &kBlue);
}

TEST_F(Picture, RepaintRestoresThePausedFrame) {
  Player player;
  player.OpenPlaying("av.mp4", window_->hwnd());
  ASSERT_EQ(resize_video(player, 160, 120), S_OK);
  ExpectPicture(*window_, {0, 0, 160, 120}, nullptr);
  ASSERT_EQ(playbackPause(player), S_OK);
  // Paused for the session once the last frame is drawn and no other follows.
  ASSERT_TRUE(wp::test::WaitUntil([&] {
    return wp::test::ClockState(CPlayerInspector::Session(player).get()) == MFCLOCK_STATE_PAUSED;
  }));
  window_->Clear();
  ExpectUntouched(*window_);  // paused: no new frame redraws it

  ASSERT_EQ(repaint_video(player), S_OK);
  ExpectPicture(*window_, {0, 0, 160, 120}, &kBlue);
}

TEST_F(Picture, NothingIsDrawnWithoutVideoOrBeforeTheVideoIsReady) {
  Player audio;
  audio.OpenPlaying("tone.wav", window_->hwnd());
  EXPECT_EQ(repaint_video(audio), S_OK);
  EXPECT_EQ(resize_video(audio, 160, 120), S_OK);
  ExpectUntouched(*window_);
  audio.Close();

  // Held before the session resolves the topology: not ready yet.
  wp::faults::Hold(wp::faults::Gate::TopologyResolution);
  Player opening;
  ASSERT_EQ(opening.Open("av.mp4", window_->hwnd()), S_OK);
  EXPECT_EQ(repaint_video(opening), S_OK);
  EXPECT_EQ(resize_video(opening, 160, 120), S_OK);
  ExpectUntouched(*window_);
  EXPECT_EQ(getstate(opening), Opening);
  wp::faults::Release(wp::faults::Gate::TopologyResolution);
}

// Still (paused, or stopped with the first frame kept), the host's window
// grows and the host resizes: no frame comes to redraw, so the library must
// lay the kept frame into the whole new rectangle, the part below the
// window's old height too. Toolkits (GTK's size-allocate, Tk's <Configure>)
// tell the host the new size before they send it to the server: then
// resize_video comes before the window has grown.
struct StillCase {
  const char* name;
  bool stop;
  bool resizeBeforeWindowGrows;
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class ResizeWhileStill : public Picture, public testing::WithParamInterface<StillCase> {};

TEST_P(ResizeWhileStill, FillsTheGrownWindow) {
  const StillCase& c = GetParam();
  Player player;
  player.OpenPlaying("av.mp4", window_->hwnd());
  ExpectPicture(*window_, {0, 0, 320, 240}, nullptr);
  ASSERT_EQ(c.stop ? playbackstop(player) : playbackPause(player), S_OK);
  std::this_thread::sleep_for(200ms);  // the last frames drain, the stop's frame lands

  if (c.resizeBeforeWindowGrows) {
    ASSERT_EQ(resize_video(player, 320, 480), S_OK);
  }
  window_->Resize(320, 480);
  if (!c.resizeBeforeWindowGrows) {
    ASSERT_EQ(resize_video(player, 320, 480), S_OK);
  }
  // 4:3 in 320x480: the picture in the middle, black bars above and below.
  const Rgb black{0, 0, 0};
  ExpectPicture(*window_, {0, 120, 320, 360}, &black);
}

INSTANTIATE_TEST_SUITE_P(
    States, ResizeWhileStill,
    testing::Values(StillCase{"Paused", false, false}, StillCase{"Stopped", true, false},
                    StillCase{"PausedToolkitOrder", false, true},
                    StillCase{"StoppedToolkitOrder", true, true}),
    [](const testing::TestParamInfo<StillCase>& info) { return std::string(info.param.name); });

// Two players, each into its own window. The second window lies over the
// top-left of the first; only the first's uncovered part is read.
TEST_F(Picture, EachPlayerDrawsIntoItsOwnWindow) {
  auto small = X11Window::Create(160, 120, kGreen);
  ASSERT_TRUE(small);
  Player first, second;
  first.OpenPlaying("av.mp4", window_->hwnd());
  second.OpenPlaying("av_faststart.mp4", small->hwnd());
  ExpectPicture(*small, {0, 0, 160, 120}, nullptr);
  ExpectPicture(*window_, {170, 0, 320, 240}, nullptr);
  ExpectPicture(*window_, {0, 130, 320, 240}, nullptr);
}


// The picture's natural size, its pixel aspect applied: what a host sizes
// its window by. 0 x 0 without video or before the picture's format is known.
struct SizeCase {
  const char* clip;
  windowplay_size width, height;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.clip; }

class NaturalSize : public testing::TestWithParam<SizeCase> {};

TEST_P(NaturalSize, IsThePicturesWithItsPixelAspect) {
  const SizeCase& c = GetParam();
  Player player;
  player.OpenPlaying(c.clip);
  windowplay_size width = 1, height = 1;
  if (c.width == 0) {
    EXPECT_EQ(getVideoSize(player, &width, &height), S_OK);
  } else {
    // Known once the first frame has come.
    EXPECT_TRUE(wp::test::WaitUntil([&] {
      return getVideoSize(player, &width, &height) == S_OK && width != 0;
    }));
  }
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Clips, NaturalSize,
                         testing::Values(SizeCase{"av.mp4", 320, 240},
                                         SizeCase{"wide_pixels.mp4", 640, 240},
                                         SizeCase{"tone.wav", 0, 0}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           std::string name = info.param.clip;
                           return name.substr(0, name.find('.'));
                         });

TEST(NaturalSizeBeforeReady, IsZeroAndNullPointersAreRefused) {
  wp::faults::Hold(wp::faults::Gate::TopologyResolution);
  Player player;
  ASSERT_EQ(player.Open("av.mp4"), S_OK);
  windowplay_size width = 1, height = 1;
  EXPECT_EQ(getVideoSize(player, &width, &height), S_OK);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  EXPECT_EQ(getVideoSize(player, nullptr, &height), E_POINTER);
  EXPECT_EQ(getVideoSize(player, &width, nullptr), E_POINTER);
  EXPECT_EQ(getVideoSize(nullptr, &width, &height), E_POINTER);
  wp::faults::Release(wp::faults::Gate::TopologyResolution);
}

}  // namespace
