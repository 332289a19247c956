// The host destroys its window while the picture plays into it: the host
// keeps running, and the player keeps its state and its clock.
#include <gtest/gtest.h>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::Advances;
using wp::test::Player;
using wp::test::TimeClose;
using wp::test::WaitForState;

namespace {

TEST(HostWindow, DestroyedWhilePlayingLeavesThePlayerAndTheHostRunning) {
  auto window = wp::test::X11Window::Create(320, 240, {0, 0, 255});
  ASSERT_TRUE(window) << "no X display";
  Player player;
  player.OpenPlaying("av.mp4", window->hwnd());
  ASSERT_TRUE(Advances(player, 300000));

  window->Destroy();
  EXPECT_EQ(getstate(player), Playing);
  EXPECT_TRUE(Advances(player, 300000));
  EXPECT_EQ(repaint_video(player), S_OK);
  EXPECT_EQ(resize_video(player, 160, 120), S_OK);
  EXPECT_EQ(playbackPause(player), S_OK);
  EXPECT_EQ(repaint_video(player), S_OK);
  EXPECT_EQ(playbackPlay(player), S_OK);
  EXPECT_TRUE(WaitForState(player, Stopped, 10s)) << "state " << getstate(player);
  EXPECT_EQ(playbackPlay(player), S_OK);
  EXPECT_TRUE(Advances(player, 300000));

  // The host's display is still good for a new window and a new player.
  auto next = wp::test::X11Window::Create(160, 120, {0, 255, 0});
  ASSERT_TRUE(next);
  Player another;
  another.OpenPlaying("av_1s.mp4", next->hwnd());
  EXPECT_TRUE(WaitForState(another, Stopped, 10s));
  EXPECT_LT(TimeClose(player), wp::test::kCloseAnswered);
}

}  // namespace
