// Each transport control, and each of the exports beside the nine, in each
// state the player can rest in: its result, and the state it leaves behind.
#include <gtest/gtest.h>

#include <cmath>

#include "player_support.h"

using wp::test::Player;

namespace {

enum class From {
  NoSession,
  FailedOpen,
  Opening,
  Playing,
  Paused,
  Stopped,
  Ended,
  ClosedAfterFailure,
  ClosedByHost,
  // Playing, its session shut down under it: where a close on another
  // thread (the host's, or the player's own after a failure) has got to
  // while a request is on its way, before the player has recorded it.
  SessionShutDown
};
enum class Control {
  Play,
  Pause,
  Stop,
  Seek,          // to 0.5 s
  SeekPastEnd,   // 1 tick past the duration
  SeekNegative,  // to -1 tick
  SetVolume,     // to 0.5, read back
  SetVolumeNaN,  // refused, the level left at 1.0
  SetVolumeAbove,  // 1.5: refused, the level left at 1.0
  GetVolume,
  GetVideoSize,
  Repaint,
  Resize,  // to 160 x 120
  Close
};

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
    case From::Ended: return "Ended";
    case From::ClosedAfterFailure: return "ClosedAfterFailure";
    case From::ClosedByHost: return "ClosedByHost";
    case From::SessionShutDown: return "SessionShutDown";
  }
  return "?";
}
const char* Name(Control control) {
  switch (control) {
    case Control::Play: return "Play";
    case Control::Pause: return "Pause";
    case Control::Stop: return "Stop";
    case Control::Seek: return "Seek";
    case Control::SeekPastEnd: return "SeekPastEnd";
    case Control::SeekNegative: return "SeekNegative";
    case Control::SetVolume: return "SetVolume";
    case Control::SetVolumeNaN: return "SetVolumeNaN";
    case Control::SetVolumeAbove: return "SetVolumeAbove";
    case Control::GetVolume: return "GetVolume";
    case Control::GetVideoSize: return "GetVideoSize";
    case Control::Repaint: return "Repaint";
    case Control::Resize: return "Resize";
    case Control::Close: return "Close";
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
    case From::Ended:
      player.OpenPlaying("av_1s.mp4");
      ASSERT_TRUE(wp::test::WaitForState(player, Stopped));
      break;
    case From::ClosedAfterFailure:
      // An error nothing recovers from: the player closed itself.
      player.OpenPlaying("av.mp4");
      ASSERT_EQ(wp::test::PostEvent(player, MEError, E_FAIL), S_OK);
      ASSERT_TRUE(wp::test::WaitForState(player, Closed));
      break;
    case From::ClosedByHost:
      player.OpenPlaying("av.mp4");
      ASSERT_EQ(playbackClose(player), S_OK);
      break;
    case From::SessionShutDown:
      // Its renderers go with it: the display control the player still
      // holds answers MF_E_SHUTDOWN, as the session does.
      player.OpenPlaying("av.mp4");
      ASSERT_EQ(CPlayerInspector::Session(player)->Shutdown(), S_OK);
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
    case From::Stopped:
    case From::Ended: return Stopped;
    case From::ClosedByHost: return Closed;
    case From::SessionShutDown: return Playing;
  }
  return Closed;
}

// Calls `control` and checks what it returns besides its result: the level
// or the size read back.
HRESULT Call(CPlayer* player, Control control) {
  float level = -1.0f;
  windowplay_size width = 7, height = 7;
  HRESULT hr = E_NOTIMPL;
  switch (control) {
    case Control::Play: return playbackPlay(player);
    case Control::Pause: return playbackPause(player);
    case Control::Stop: return playbackstop(player);
    case Control::Seek: return playbackSeek(player, 5000000);
    case Control::SeekPastEnd: return playbackSeek(player, getDuration(player) + 1);
    case Control::SeekNegative: return playbackSeek(player, -1);
    case Control::SetVolume:
      hr = setVolume(player, 0.5f);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(getVolume(player, &level), S_OK);
        EXPECT_EQ(level, 0.5f);
      }
      return hr;
    case Control::SetVolumeNaN:
    case Control::SetVolumeAbove:
      hr = setVolume(player, control == Control::SetVolumeNaN ? std::nanf("") : 1.5f);
      if (getVolume(player, &level) == S_OK) {
        EXPECT_EQ(level, 1.0f);
      }
      return hr;
    case Control::GetVolume:
      hr = getVolume(player, &level);
      EXPECT_EQ(level, SUCCEEDED(hr) ? 1.0f : -1.0f);
      return hr;
    case Control::GetVideoSize:
      // The size itself is the picture tests'; here it is 0 x 0 or, once
      // the first frame has come, av.mp4's.
      hr = getVideoSize(player, &width, &height);
      EXPECT_TRUE((width == 0 && height == 0) || (width == 320 && height == 240))
          << width << "x" << height;
      return hr;
    case Control::Repaint: return repaint_video(player);
    case Control::Resize: return resize_video(player, 160, 120);
    case Control::Close: return playbackClose(player);
  }
  return hr;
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

  // Closing waits for the session to close, which the held session thread
  // would only do once the gate's bound passed: it goes on from Opening.
  if (c.control == Control::Close) wp::faults::Release(wp::faults::Gate::TopologyResolution);
  EXPECT_EQ(Call(player, c.control), c.result);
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
        Case{From::Ended, Control::Play, S_OK, Playing},
        Case{From::Ended, Control::Pause, kRefused, Stopped},
        Case{From::ClosedAfterFailure, Control::Play, kRefused, Closed},
        Case{From::ClosedAfterFailure, Control::Pause, kRefused, Closed},
        Case{From::ClosedAfterFailure, Control::Stop, kRefused, Closed},
        // A closed player refuses every control.
        Case{From::ClosedByHost, Control::Play, kRefused, Closed},
        Case{From::ClosedByHost, Control::Pause, kRefused, Closed},
        Case{From::ClosedByHost, Control::Stop, kRefused, Closed},
        // A seek where a presentation stands still or plays: paused or
        // stopped, it is paused at the new place; playing, it plays on.
        Case{From::NoSession, Control::Seek, kRefused, Closed},
        Case{From::FailedOpen, Control::Seek, kRefused, Closed},
        Case{From::Opening, Control::Seek, kRefused, Opening},
        Case{From::Playing, Control::Seek, S_OK, Playing},
        Case{From::Paused, Control::Seek, S_OK, Paused},
        Case{From::Stopped, Control::Seek, S_OK, Paused},
        Case{From::Ended, Control::Seek, S_OK, Paused},
        Case{From::ClosedAfterFailure, Control::Seek, kRefused, Closed},
        Case{From::ClosedByHost, Control::Seek, kRefused, Closed},
        // A request that a close overtook is refused as the closed player's
        // would be, not answered with the session's MF_E_SHUTDOWN.
        Case{From::SessionShutDown, Control::Pause, kRefused, Playing},
        Case{From::SessionShutDown, Control::Stop, kRefused, Playing},
        Case{From::SessionShutDown, Control::Seek, kRefused, Playing},
        // Out of range: refused where a seek is allowed, nothing changed.
        Case{From::Playing, Control::SeekPastEnd, E_INVALIDARG, Playing},
        Case{From::Paused, Control::SeekPastEnd, E_INVALIDARG, Paused},
        Case{From::Stopped, Control::SeekPastEnd, E_INVALIDARG, Stopped},
        Case{From::Playing, Control::SeekNegative, E_INVALIDARG, Playing},
        Case{From::Stopped, Control::SeekNegative, E_INVALIDARG, Stopped},
        Case{From::Opening, Control::SeekPastEnd, kRefused, Opening},
        // The volume is the player's in every state but closed, by the host
        // or by itself.
        Case{From::NoSession, Control::SetVolume, S_OK, Closed},
        Case{From::FailedOpen, Control::SetVolume, S_OK, Closed},
        Case{From::Opening, Control::SetVolume, S_OK, Opening},
        Case{From::Playing, Control::SetVolume, S_OK, Playing},
        Case{From::Paused, Control::SetVolume, S_OK, Paused},
        Case{From::Stopped, Control::SetVolume, S_OK, Stopped},
        Case{From::Ended, Control::SetVolume, S_OK, Stopped},
        Case{From::ClosedAfterFailure, Control::SetVolume, kRefused, Closed},
        Case{From::ClosedByHost, Control::SetVolume, kRefused, Closed},
        Case{From::SessionShutDown, Control::SetVolume, S_OK, Playing},
        Case{From::Playing, Control::SetVolumeNaN, E_INVALIDARG, Playing},
        Case{From::Playing, Control::SetVolumeAbove, E_INVALIDARG, Playing},
        Case{From::Stopped, Control::SetVolumeNaN, E_INVALIDARG, Stopped},
        Case{From::Opening, Control::GetVolume, S_OK, Opening},
        Case{From::Playing, Control::GetVolume, S_OK, Playing},
        Case{From::Stopped, Control::GetVolume, S_OK, Stopped},
        Case{From::ClosedAfterFailure, Control::GetVolume, kRefused, Closed},
        Case{From::ClosedByHost, Control::GetVolume, kRefused, Closed},
        // The picture's size is read in any state but closed; a renderer
        // shut down under the call knows none.
        Case{From::NoSession, Control::GetVideoSize, S_OK, Closed},
        Case{From::Opening, Control::GetVideoSize, S_OK, Opening},
        Case{From::Playing, Control::GetVideoSize, S_OK, Playing},
        Case{From::Paused, Control::GetVideoSize, S_OK, Paused},
        Case{From::Stopped, Control::GetVideoSize, S_OK, Stopped},
        Case{From::ClosedAfterFailure, Control::GetVideoSize, kRefused, Closed},
        Case{From::ClosedByHost, Control::GetVideoSize, kRefused, Closed},
        Case{From::SessionShutDown, Control::GetVideoSize, S_OK, Playing},
        // The picture is redrawn and fitted in any state but closed; with
        // no renderer (none yet, or one shut down under the call) there is
        // nothing to do.
        Case{From::NoSession, Control::Repaint, S_OK, Closed},
        Case{From::Opening, Control::Repaint, S_OK, Opening},
        Case{From::Playing, Control::Repaint, S_OK, Playing},
        Case{From::Paused, Control::Repaint, S_OK, Paused},
        Case{From::Stopped, Control::Repaint, S_OK, Stopped},
        Case{From::ClosedAfterFailure, Control::Repaint, kRefused, Closed},
        Case{From::ClosedByHost, Control::Repaint, kRefused, Closed},
        Case{From::SessionShutDown, Control::Repaint, S_OK, Playing},
        Case{From::NoSession, Control::Resize, S_OK, Closed},
        Case{From::FailedOpen, Control::Resize, S_OK, Closed},
        Case{From::Opening, Control::Resize, S_OK, Opening},
        Case{From::Playing, Control::Resize, S_OK, Playing},
        Case{From::Paused, Control::Resize, S_OK, Paused},
        Case{From::Stopped, Control::Resize, S_OK, Stopped},
        Case{From::Ended, Control::Resize, S_OK, Stopped},
        Case{From::ClosedAfterFailure, Control::Resize, kRefused, Closed},
        Case{From::ClosedByHost, Control::Resize, kRefused, Closed},
        Case{From::SessionShutDown, Control::Resize, S_OK, Playing},
        // Closing works from every state, once.
        Case{From::NoSession, Control::Close, S_OK, Closed},
        Case{From::FailedOpen, Control::Close, S_OK, Closed},
        Case{From::Opening, Control::Close, S_OK, Closed},
        Case{From::Playing, Control::Close, S_OK, Closed},
        Case{From::Paused, Control::Close, S_OK, Closed},
        Case{From::Stopped, Control::Close, S_OK, Closed},
        Case{From::Ended, Control::Close, S_OK, Closed},
        Case{From::ClosedAfterFailure, Control::Close, S_OK, Closed},
        Case{From::ClosedByHost, Control::Close, kRefused, Closed},
        Case{From::SessionShutDown, Control::Close, S_OK, Closed}),
    [](const testing::TestParamInfo<Case>& info) {
      return std::string(Name(info.param.from)) + "_" + Name(info.param.control);
    });

}  // namespace
