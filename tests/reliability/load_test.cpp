// Many players in one host, and players opened while others open and play.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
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
CPlayer* const kUntouched = reinterpret_cast<CPlayer*>(0x5eed);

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
    ASSERT_TRUE(WaitForState(players[i], Playing, 20s)) << "player " << i << " state "
                                                         << getstate(players[i]);
    ASSERT_EQ(playbackPause(players[i]), S_OK) << "player " << i;
  }
  for (int i = 0; i < kPlayers; ++i) {
    std::string wrong;
    EXPECT_TRUE(WaitUntil([&] { return (wrong = NotRed(*windows[i])).empty(); }, 5s))
        << "window " << i << ": " << wrong;
  }

  // Half stay paused, half are stopped; then all sixteen play at once, every
  // clock runs, and each clip runs to its end by itself.
  for (int i = 0; i < kPlayers; i += 2) EXPECT_EQ(playbackstop(players[i]), S_OK) << i;
  for (int i = 0; i < kPlayers; ++i) {
    EXPECT_EQ(getstate(players[i]), i % 2 ? Paused : Stopped) << i;
    EXPECT_EQ(playbackPlay(players[i]), S_OK) << i;
  }
  std::array<MFTIME, kPlayers> before;
  for (int i = 0; i < kPlayers; ++i) before[i] = getCurrentPlaybackPosition(players[i]);
  for (int i = 0; i < kPlayers; ++i)
    EXPECT_TRUE(WaitUntil([&] { return getCurrentPlaybackPosition(players[i]) > before[i]; }, 5s))
        << "player " << i;
  for (int i = 0; i < kPlayers; ++i)
    EXPECT_TRUE(WaitForState(players[i], Stopped, 30s)) << "player " << i << " state "
                                                         << getstate(players[i]);
}

struct Opened {
  const char* clip;
  HRESULT expected;
};

// One thread opens a clip, plays, pauses and stops it, again and again;
// another opens and closes players of every kind of file at the same time.
TEST(ManyPlayers, OpenAndPlayInOneThreadWhileAnotherOpens) {
  const int kRounds = 6;
  std::thread player([&] {
    for (int round = 0; round < kRounds; ++round) {
      Player p;
      ASSERT_EQ(p.Open("av.mp4"), S_OK) << "round " << round;
      ASSERT_TRUE(WaitForState(p, Playing)) << "round " << round << " state " << getstate(p);
      EXPECT_EQ(playbackPause(p), S_OK);
      EXPECT_EQ(playbackPlay(p), S_OK);
      EXPECT_EQ(playbackstop(p), S_OK);
      EXPECT_EQ(getCurrentPlaybackPosition(p), 0);
      EXPECT_EQ(playbackPlay(p), S_OK);
      EXPECT_EQ(getstate(p), Playing);
    }
  });
  const Opened kClips[] = {
      {"tone.wav", S_OK},
      {"text.txt", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
      {"two_audio.mkv", S_OK},
      {"missing.mp4", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"av_faststart.mp4", S_OK},
  };
  std::thread opener([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (const Opened& c : kClips) {
        CPlayer* handle = kUntouched;
        HRESULT hr = letsplayfile(wp::test::MediaPath(c.clip).c_str(), nullptr, &handle);
        EXPECT_EQ(hr, c.expected) << c.clip;
        if (FAILED(hr)) {
          EXPECT_EQ(handle, kUntouched) << c.clip;
          continue;
        }
        Player p(handle);
        EXPECT_TRUE(WaitForState(p, Playing)) << c.clip << " state " << getstate(p);
      }
    }
  });
  player.join();
  opener.join();
}

}  // namespace
