// The session's events, posted one at a time into a playing player's session,
// and events that come from a session the player no longer has.
#include <gtest/gtest.h>

#include "player_support.h"

using wp::ComPtr;
using wp::test::Player;
using wp::test::PostEvent;
using wp::test::WaitUntil;

namespace {

// What a posted event did: whether it started the rebuild that leaves a
// stream out (the cursor moves from av.mp4's 2 to 1), and the state after.
struct EventCase {
  const char* name;
  MediaEventType type;
  HRESULT status;
  bool rebuilds;
  PlaybackState after;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class PostedEvent : public testing::TestWithParam<EventCase> {};

TEST_P(PostedEvent, StatusDecidesBeforeType) {
  const EventCase& c = GetParam();
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(CPlayerInspector::ExcludeCursor(player), 2u);

  ASSERT_EQ(PostEvent(player, c.type, c.status), S_OK);
  DWORD cursor = c.rebuilds ? 1 : 2;
  EXPECT_TRUE(WaitUntil([&] {
    return CPlayerInspector::ExcludeCursor(player) == cursor && getstate(player) == c.after;
  })) << "cursor " << CPlayerInspector::ExcludeCursor(player) << " state " << getstate(player);
  // Settled: nothing more follows from it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CPlayerInspector::ExcludeCursor(player), cursor);
  EXPECT_EQ(getstate(player), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Events, PostedEvent,
    testing::Values(
        EventCase{"EndOfPresentation", MEEndOfPresentation, S_OK, false, Stopped},
        // A rejected media type, whatever event reports it, clears the
        // session; the rebuild leaves the audio out and playback resumes.
        EventCase{"ErrorInvalidMediaType", MEError, MF_E_INVALIDMEDIATYPE, true, Playing},
        EventCase{"StartedInvalidMediaType", MESessionStarted, MF_E_INVALIDMEDIATYPE, true,
                  Playing},
        EventCase{"EndInvalidMediaType", MEEndOfPresentation, MF_E_INVALIDMEDIATYPE, true,
                  Playing},
        // Any other failure: the event is dropped, even one that would stop.
        EventCase{"EndFailed", MEEndOfPresentation, E_FAIL, false, Playing},
        EventCase{"ErrorFailed", MEError, MF_E_INVALID_STREAM_DATA, false, Playing},
        // A new presentation whose value is not a descriptor builds nothing.
        EventCase{"NewPresentationWithoutDescriptor", MENewPresentation, S_OK, false, Playing},
        EventCase{"Unhandled", MESessionCapabilitiesChanged, S_OK, false, Playing}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(NewPresentation, PlaysATopologyBuiltForItAndKeepsTheDuration) {
  Player player;
  player.OpenPlaying("av.mp4");
  MFTIME duration = getDuration(player);
  ComPtr<IMFPresentationDescriptor> pd = wp::test::Presentation(player, {1});
  DWORD before = CPlayerInspector::StateVersion(player);
  ASSERT_EQ(PostEvent(player, MENewPresentation, S_OK, pd.get()), S_OK);
  // Opening once its topology is queued, then Playing when the session has it ready.
  EXPECT_TRUE(wp::test::WaitUntil([&] {
    return CPlayerInspector::StateVersion(player) >= before + 2 && getstate(player) == Playing;
  })) << "state " << getstate(player) << ", " << CPlayerInspector::StateVersion(player) - before
      << " states recorded";
  EXPECT_EQ(getDuration(player), duration) << "duration is the file's, read when opened";
}

// Events while the session closes are not acted on; the session's closed
// event still ends the wait.
TEST(Closing, EventsAreNotActedOnAndClosedEndsTheWait) {
  Player player;
  ASSERT_EQ(CPlayer::Create(nullptr, player.put()), S_OK);
  ASSERT_EQ(player->OpenMedia(wp::test::MediaPathW("av.mp4").c_str()), S_OK);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing));
  ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);

  wp::faults::SetCloseNeverAnswers(true);
  int stateWhileClosing = -1;
  std::thread closer([&] {
    ASSERT_TRUE(WaitUntil([&] { return getstate(player) == Closing; }));
    ASSERT_EQ(wp::faults::PostSessionEvent(session.get(), MEEndOfPresentation, S_OK, nullptr),
              S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stateWhileClosing = getstate(player);
    ASSERT_EQ(wp::faults::PostSessionEvent(session.get(), MESessionClosed, S_OK, nullptr), S_OK);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(player->OpenMedia(wp::test::MediaPathW("tone.wav").c_str()), S_OK);
  auto waited = std::chrono::steady_clock::now() - start;
  closer.join();
  wp::faults::SetCloseNeverAnswers(false);

  EXPECT_EQ(stateWhileClosing, Closing);
  EXPECT_LT(waited, std::chrono::milliseconds(4500)) << "the posted close did not end the wait";
  EXPECT_TRUE(wp::test::WaitForState(player, Playing));
}

// An event handed to the player with a session other than its current one
// as the request's state: ended on that session and otherwise ignored.
class ForeignSession : public wp::test::PlatformTest {
 protected:
  // Delivers `type` to the player as if `session` had answered its request.
  void Deliver(CPlayer* player, IMFMediaSession* session, MediaEventType type) {
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(MFCreateMediaEvent(type, GUID_NULL, S_OK, nullptr, event.put()), S_OK);
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(event.get(), player, session, result.put()), S_OK);
    EXPECT_EQ(player->Invoke(result.get()), S_OK);
  }
};

TEST_F(ForeignSession, NeverReachesTheNewerSession) {
  ComPtr<IMFMediaSession> old;
  ASSERT_EQ(MFCreateMediaSession(nullptr, old.put()), S_OK);
  Player player;
  player.OpenPlaying("av.mp4");

  Deliver(player, old.get(), MEEndOfPresentation);
  Deliver(player, old.get(), MESessionClosed);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(getstate(player), Playing);
  // The player's own subscription is intact: its session's events still arrive.
  ASSERT_EQ(PostEvent(player, MEEndOfPresentation), S_OK);
  EXPECT_TRUE(wp::test::WaitForState(player, Stopped));
  old->Shutdown();
}

TEST_F(ForeignSession, AfterTeardownNothingIsTouched) {
  Player player;
  player.OpenPlaying("av.mp4");
  ComPtr<IMFMediaSession> torn = CPlayerInspector::Session(player);
  ASSERT_EQ(player->ShutdownPlayer(), S_OK);

  // The session that was torn down answers late; the player has none.
  Deliver(player, torn.get(), MESessionTopologyStatus);
  Deliver(player, torn.get(), MEEndOfPresentation);
  Deliver(player, torn.get(), MESessionClosed);
  EXPECT_EQ(getstate(player), Closed);
  EXPECT_EQ(getCurrentPlaybackPosition(player), 0);
}

}  // namespace
