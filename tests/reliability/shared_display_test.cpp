// The players of one process reach the display through one X connection:
// the server counts one client for them all, which goes with the last of
// them, and each still draws into its own window whatever becomes of the
// others'. Run under ThreadSanitizer too: the players draw from streaming
// threads of their own on that one connection.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "support/x11_window.h"
#include "support/x_clients.h"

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

void ExpectRed(const X11Window& window, int i) {
  std::string wrong;
  EXPECT_TRUE(WaitUntil([&] { return (wrong = NotRed(window)).empty(); }, 5s * kSlowdown))
      << "window " << i << ": " << wrong;
}

TEST(SharedDisplay, PlayersShareOneClientAndEachDrawsIntoItsOwnWindow) {
  const int kPlayers = 6;
  std::array<std::unique_ptr<X11Window>, kPlayers> windows;
  for (int i = 0; i < kPlayers; ++i) {
    windows[i] = X11Window::Create(160, 120, kBlue);
    ASSERT_TRUE(windows[i]) << "no X display";
    ASSERT_TRUE(wp::test::MoveWindow(windows[i]->id(), 400 + (i % 3) * 170, (i / 3) * 130));
  }
  // The windows' own connections, and no player yet.
  const int before = wp::test::XClientsOfThisProcess();
  ASSERT_GE(before, kPlayers) << "the server does not tell its clients' processes";

  // Each is held paused as soon as it plays, its picture on the screen.
  std::array<Player, kPlayers> players;
  for (int i = 0; i < kPlayers; ++i) {
    players[i].OpenPlaying("av.mp4", windows[i]->hwnd());
    ASSERT_EQ(playbackPause(players[i]), S_OK) << "player " << i;
  }
  EXPECT_EQ(wp::test::XClientsOfThisProcess(), before + 1);
  for (int i = 0; i < kPlayers; ++i) ExpectRed(*windows[i], i);

  // One window goes. The others, cleared by their host, are drawn into
  // again by their players' next frames.
  const int kGone = 2;
  windows[kGone]->Destroy();
  for (int i = 0; i < kPlayers; ++i)
    if (i != kGone) windows[i]->Clear();
  for (int i = 0; i < kPlayers; ++i) ASSERT_EQ(playbackPlay(players[i]), S_OK) << "player " << i;
  for (int i = 0; i < kPlayers; ++i)
    if (i != kGone) ExpectRed(*windows[i], i);
  EXPECT_EQ(getstate(players[kGone]), Playing);
  EXPECT_EQ(repaint_video(players[kGone]), S_OK);
  for (int i = 0; i < kPlayers; ++i)
    EXPECT_TRUE(WaitForState(players[i], Stopped, 10s * kSlowdown)) << "player " << i;
  EXPECT_EQ(wp::test::XClientsOfThisProcess(), before + 1);

  // The connection goes with the last player.
  for (Player& player : players) player.Close();
  int now = -1;
  EXPECT_TRUE(WaitUntil([&] { return (now = wp::test::XClientsOfThisProcess()) == before; },
                        10s * kSlowdown))
      << now << " clients, " << before << " before the players";
}

}  // namespace
