// The caller's calls racing the event thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "player_support.h"

using namespace std::chrono_literals;
using wp::ComPtr;
using wp::test::Player;
using wp::test::PostEvent;

namespace {

TEST(Threads, CallsRaceSessionEventsAndThePlayerStaysUsable) {
  Player player;
  player.OpenPlaying("av.mp4");
  ComPtr<IMFPresentationDescriptor> pd = wp::test::Presentation(player, {0, 1});

  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] {
      while (!stop.load()) {
        getstate(player);
        getCurrentPlaybackPosition(player);
        getDuration(player);
        repaint_video(player);
        resize_video(player, static_cast<WORD>(160 + i), 120);
        if (i == 0) {
          playbackPause(player);
          playbackPlay(player);
        }
        if (i == 1 && playbackstop(player) == S_OK) playbackPlay(player);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  // The event thread replaces the topology, the display control and the
  // state underneath them.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(PostEvent(player, MENewPresentation, S_OK, pd.get()), S_OK);
    std::this_thread::sleep_for(100ms);
    if (i == 2) {
      EXPECT_EQ(PostEvent(player, MEError, MF_E_INVALIDMEDIATYPE), S_OK);
    }
    if (i == 4) {
      EXPECT_EQ(PostEvent(player, MEEndOfPresentation), S_OK);
    }
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (std::thread& t : callers) t.join();

  // Whatever the interleaving, the player can be brought back to playing.
  ASSERT_TRUE(wp::test::WaitUntil([&] { return getstate(player) != Opening; }));
  int state = getstate(player);
  if (state == Paused || state == Stopped) {
    EXPECT_EQ(playbackPlay(player), S_OK);
  }
  EXPECT_TRUE(wp::test::WaitForState(player, Playing));
}

}  // namespace
