// Sixteen players in one host, each into a window of its own. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <vector>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::WaitForState;
using wp::test::WaitUntil;
using wp::test::X11Window;

namespace {

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};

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

// Sixteen players, each drawing into a window of its own, laid out side by
// side so that each window's pixels can be read.
TEST(ManyPlayers, SixteenPlayAtOnceEachIntoItsOwnWindow) {
  const int kPlayers = 16;
  std::vector<std::unique_ptr<X11Window>> windows;
  for (int i = 0; i < kPlayers; ++i) {
    windows.push_back(X11Window::Create(160, 120, kBlue));
    ASSERT_TRUE(windows.back()) << "no X display";
    ASSERT_TRUE(wp::test::MoveWindow(windows.back()->id(), 400 + (i % 4) * 170, (i / 4) * 130));
  }
  // Each is held paused as soon as it plays: under a sanitizer, opening the
  // last of them takes longer than the first one's 3 s clip lasts.
  std::array<Player, kPlayers> players;
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_EQ(players[i].Open("av.mp4", windows[i]->hwnd()), S_OK) << "player " << i;
    ASSERT_TRUE(WaitForState(players[i], Playing, 20s * wp::test::kSlowdown))
        << "player " << i << " state " << getstate(players[i]);
    ASSERT_EQ(playbackPause(players[i]), S_OK) << "player " << i;
  }
  for (int i = 0; i < kPlayers; ++i) {
    std::string wrong;
    EXPECT_TRUE(
        WaitUntil([&] { return (wrong = NotRed(*windows[i])).empty(); }, 5s * wp::test::kSlowdown))
        << "window " << i << ": " << wrong;
  }

  // Half stay paused, half are stopped; then all sixteen play at once, every
  // clock runs, and each clip runs to its end by itself.
  for (int i = 0; i < kPlayers; i += 2) EXPECT_EQ(playbackstop(players[i]), S_OK) << i;
  for (int i = 0; i < kPlayers; ++i) {
    EXPECT_EQ(getstate(players[i]), i % 2 ? Paused : Stopped) << i;
    EXPECT_EQ(playbackPlay(players[i]), S_OK) << i;
  }
  // All are watched in one sweep, and an end a player reached by itself
  // counts as having played: one looked at after the others could have
  // played to its end, back at 0, before its turn came.
  std::array<MFTIME, kPlayers> before;
  std::array<bool, kPlayers> moved{};
  for (int i = 0; i < kPlayers; ++i) before[i] = getCurrentPlaybackPosition(players[i]);
  WaitUntil(
      [&] {
        bool all = true;
        for (int i = 0; i < kPlayers; ++i) {
          moved[i] = moved[i] || getCurrentPlaybackPosition(players[i]) > before[i] ||
                     getstate(players[i]) == Stopped;
          all = all && moved[i];
        }
        return all;
      },
      5s * wp::test::kSlowdown);
  for (int i = 0; i < kPlayers; ++i) EXPECT_TRUE(moved[i]) << "player " << i;
  for (int i = 0; i < kPlayers; ++i)
    EXPECT_TRUE(WaitForState(players[i], Stopped, 30s * wp::test::kSlowdown))
        << "player " << i << " state " << getstate(players[i]);
}

}  // namespace
