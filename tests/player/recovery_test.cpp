// Leaving out a stream whose media type the platform rejects: the topology
// is rebuilt with one stream left out at a time, from the last towards the
// first. two_audio.mkv has a video stream (0), a default audio track (1) and
// a second audio track (2) that is not selected by default.
#include <gtest/gtest.h>

#include "player_support.h"

using wp::test::Player;
using wp::test::WaitUntil;

namespace {

const DWORD kGaveUp = 0xFFFFFFFF;  // the cursor once it has wrapped past stream 0

// Waits for the recovery to settle at `cursor` in `state`, then checks that it
// stays there: no further attempt is made.
void ExpectSettles(CPlayer* player, DWORD cursor, PlaybackState state) {
  EXPECT_TRUE(WaitUntil([&] {
    return CPlayerInspector::ExcludeCursor(player) == cursor && getstate(player) == state;
  })) << "cursor " << CPlayerInspector::ExcludeCursor(player) << " state " << getstate(player);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CPlayerInspector::ExcludeCursor(player), cursor);
  EXPECT_EQ(getstate(player), state);
}

const DWORD kNoneLeftOut = 0xFFFFFFFF;  // every stream of the topology plays

struct RecoveryCase {
  const char* name;
  std::vector<DWORD> rejected;
  DWORD cursor;  // where the cursor ends: 3 means no attempt was needed
  PlaybackState state;
  bool video;    // the video stream is still part of what plays
  DWORD leftOut;  // the stream the player says it left out
};

// The stream the player says the recovery left out, kNoneLeftOut if none;
// the code it gives with it is the rejection's.
DWORD LeftOut(CPlayer* player) {
  DWORD stream = kNoneLeftOut;
  const HRESULT hr = player->GetStreamLeftOut(&stream);
  EXPECT_TRUE(hr == S_OK || hr == MF_E_INVALIDMEDIATYPE) << std::hex << hr;
  EXPECT_EQ(hr == S_OK, stream == kNoneLeftOut);
  return stream;
}

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Rejected : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Rejected, RebuildsWithOneStreamLeftOutAtATime) {
  const RecoveryCase& c = GetParam();
  wp::faults::RejectStreams(c.rejected);
  Player player;
  ASSERT_EQ(player.Open("two_audio.mkv"), S_OK);
  ExpectSettles(player, c.cursor, c.state);
  EXPECT_EQ(CPlayerInspector::HasDisplayControl(player), c.video);
  if (c.state != Closed) {
    EXPECT_EQ(LeftOut(player), c.leftOut);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Rejected,
    testing::Values(
        RecoveryCase{"NoneRejected", {}, 3, Playing, true, kNoneLeftOut},
        // Not selected by default, so not part of the first topology.
        RecoveryCase{"UnselectedRejected", {2}, 3, Playing, true, kNoneLeftOut},
        // {0,1} without 2 fails again; {0,2} without 1 plays.
        RecoveryCase{"DefaultAudioRejected", {1}, 1, Playing, true, 1},
        // The first stream: only the third attempt, {1,2}, leaves it out.
        RecoveryCase{"FirstRejected", {0}, 0, Playing, false, 0},
        // Every attempt fails: {0,1}, then {0,2} (proving that stream 2,
        // unselected by default, was selected), then {1,2}. Recovery ends
        // after three attempts; with nothing left to try, the player closes
        // instead of reading Opening for ever.
        RecoveryCase{"TwoRejected", {1, 2}, kGaveUp, Closed, false, kNoneLeftOut}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// A presentation that selects all three streams, the last of them rejected:
// the first attempt leaves it out and the file plays without it.
TEST(RejectedInANewPresentation, FirstAttemptLeavesOutTheLastStream) {
  Player player;
  player.OpenPlaying("two_audio.mkv");
  ASSERT_EQ(CPlayerInspector::ExcludeCursor(player), 3u);

  wp::faults::RejectStreams({2});
  wp::ComPtr<IMFPresentationDescriptor> pd = wp::test::Presentation(player, {0, 1, 2});
  ASSERT_EQ(wp::test::PostEvent(player, MENewPresentation, S_OK, pd.get()), S_OK);
  ExpectSettles(player, 2, Playing);
  EXPECT_TRUE(CPlayerInspector::HasDisplayControl(player));
}

// A file of one stream that the platform rejects: leaving it out would play
// nothing and end at once, STOPPED as if the clip had played. The player
// closes after the failure instead, the cursor where it was.
TEST(RejectedAlone, TheOnlyStreamClosesThePlayer) {
  wp::faults::RejectStreams({0});
  Player player;
  ASSERT_EQ(player.Open("tone.wav"), S_OK);
  bool stopped = false;
  EXPECT_TRUE(WaitUntil([&] {
    stopped = stopped || getstate(player) == Stopped;
    return getstate(player) == Closed;
  })) << "state " << getstate(player);
  EXPECT_FALSE(stopped) << "read as the end of the clip";
  EXPECT_EQ(CPlayerInspector::ExcludeCursor(player), 1u);
}

// For real: AMR-WB whose decoder cannot set its caps (every frame empty).
TEST(RejectedAlone, ADecoderThatCannotStartClosesThePlayer) {
  Player player;
  ASSERT_EQ(player.Open("amr_wb.3gp"), S_OK);
  bool stopped = false;
  EXPECT_TRUE(WaitUntil([&] {
    stopped = stopped || getstate(player) == Stopped;
    return getstate(player) == Closed;
  })) << "state " << getstate(player);
  EXPECT_FALSE(stopped) << "read as the end of the clip";
}

}  // namespace
