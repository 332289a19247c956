// Each transport control in each state the player can rest in: its result,
// and the state it leaves behind.
#include <gtest/gtest.h>

#include "player_support.h"

using wp::test::Player;

namespace {

enum class From { NoSession, FailedOpen, Opening, Playing, Paused, Stopped, ClosedAfterFailure };
enum class Control { Play, Pause, Stop };

struct Case {
  From from;
  Control control;
  HRESULT result;
  PlaybackState after;
};

const char* Name(From from) {
  switch (from) {
    case From::NoSession: return "NoSession";
    case From::FailedOpen: return "FailedOpen";
    case From::Opening: return "Opening";
    case From::Playing: return "Playing";
    case From::Paused: return "Paused";
    case From::Stopped: return "Stopped";
    case From::ClosedAfterFailure: return "ClosedAfterFailure";
  }
  return "?";
}
const char* Name(Control control) {
  switch (control) {
    case Control::Play: return "Play";
    case Control::Pause: return "Pause";
    case Control::Stop: return "Stop";
  }
  return "?";
}

// Brings a fresh player into `from` and checks it got there.
void Reach(Player& player, From from) {
  switch (from) {
    case From::NoSession:
      ASSERT_EQ(CPlayer::Create(nullptr, player.put()), S_OK);
      break;
    case From::FailedOpen:
      // A failed open keeps its session; the state reads Closed.
      ASSERT_EQ(CPlayer::Create(nullptr, player.put()), S_OK);
      ASSERT_TRUE(FAILED(player->OpenMedia(wp::test::MediaPathW("missing.mp4").c_str())));
      break;
    case From::Opening:
      // The session's thread is held before it resolves the topology; the
      // test releases it once it has checked the control.
      wp::faults::Hold(wp::faults::Gate::TopologyResolution);
      ASSERT_EQ(player.Open("av.mp4"), S_OK);
      break;
    case From::Playing:
      player.OpenPlaying("av.mp4");
      break;
    case From::Paused:
      player.OpenPlaying("av.mp4");
      ASSERT_EQ(playbackPause(player), S_OK);
      break;
    case From::Stopped:
      player.OpenPlaying("av.mp4");
      ASSERT_EQ(playbackstop(player), S_OK);
      break;
    case From::ClosedAfterFailure:
      // An error nothing recovers from: the player closed itself.
      player.OpenPlaying("av.mp4");
      ASSERT_EQ(wp::test::PostEvent(player, MEError, E_FAIL), S_OK);
      ASSERT_TRUE(wp::test::WaitForState(player, Closed));
      break;
  }
}

PlaybackState StateOf(From from) {
  switch (from) {
    case From::NoSession:
    case From::FailedOpen:
    case From::ClosedAfterFailure: return Closed;
    case From::Opening: return Opening;
    case From::Playing: return Playing;
    case From::Paused: return Paused;
    case From::Stopped: return Stopped;
  }
  return Closed;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << Name(c.from) << " then " << Name(c.control);
}

class Transitions : public testing::TestWithParam<Case> {};

TEST_P(Transitions, ResultAndStateAfter) {
  const Case& c = GetParam();
  Player player;
  ASSERT_NO_FATAL_FAILURE(Reach(player, c.from));
  ASSERT_EQ(getstate(player), StateOf(c.from));

  HRESULT hr = E_NOTIMPL;
  switch (c.control) {
    case Control::Play: hr = playbackPlay(player); break;
    case Control::Pause: hr = playbackPause(player); break;
    case Control::Stop: hr = playbackstop(player); break;
  }
  EXPECT_EQ(hr, c.result);
  EXPECT_EQ(getstate(player), c.after);
  wp::faults::Release(wp::faults::Gate::TopologyResolution);
}

const HRESULT kRefused = MF_E_INVALIDREQUEST;

INSTANTIATE_TEST_SUITE_P(
    Table, Transitions,
    testing::Values(
        // The first start after opening is the player's own: Play is refused
        // until the player has been paused or stopped.
        Case{From::NoSession, Control::Play, kRefused, Closed},
        Case{From::NoSession, Control::Pause, kRefused, Closed},
        Case{From::NoSession, Control::Stop, kRefused, Closed},
        Case{From::FailedOpen, Control::Play, kRefused, Closed},
        Case{From::FailedOpen, Control::Pause, kRefused, Closed},
        Case{From::FailedOpen, Control::Stop, kRefused, Closed},
        Case{From::Opening, Control::Play, kRefused, Opening},
        Case{From::Opening, Control::Pause, kRefused, Opening},
        Case{From::Opening, Control::Stop, kRefused, Opening},
        Case{From::Playing, Control::Play, kRefused, Playing},
        Case{From::Playing, Control::Pause, S_OK, Paused},
        Case{From::Playing, Control::Stop, S_OK, Stopped},
        Case{From::Paused, Control::Play, S_OK, Playing},
        Case{From::Paused, Control::Pause, kRefused, Paused},
        Case{From::Paused, Control::Stop, S_OK, Stopped},
        Case{From::Stopped, Control::Play, S_OK, Playing},
        Case{From::Stopped, Control::Pause, kRefused, Stopped},
        Case{From::Stopped, Control::Stop, kRefused, Stopped},
        Case{From::ClosedAfterFailure, Control::Play, kRefused, Closed},
        Case{From::ClosedAfterFailure, Control::Pause, kRefused, Closed},
        Case{From::ClosedAfterFailure, Control::Stop, kRefused, Closed}),
    [](const testing::TestParamInfo<Case>& info) {
      return std::string(Name(info.param.from)) + "_" + Name(info.param.control);
    });

}  // namespace
