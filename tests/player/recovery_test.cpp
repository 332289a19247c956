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

struct RecoveryCase {
  const char* name;
  std::vector<DWORD> rejected;
  DWORD cursor;  // where the cursor ends: 3 means no attempt was needed
  PlaybackState state;
  bool video;    // the video stream is still part of what plays
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Rejected : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Rejected, RebuildsWithOneStreamLeftOutAtATime) {
  const RecoveryCase& c = GetParam();
  wp::faults::RejectStreams(c.rejected);
  Player player;
  ASSERT_EQ(player.Open("two_audio.mkv"), S_OK);
  ExpectSettles(player, c.cursor, c.state);
  EXPECT_EQ(CPlayerInspector::HasDisplayControl(player), c.video);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Rejected,
    testing::Values(
        RecoveryCase{"NoneRejected", {}, 3, Playing, true},
        // Not selected by default, so not part of the first topology.
        RecoveryCase{"UnselectedRejected", {2}, 3, Playing, true},
        // {0,1} without 2 fails again; {0,2} without 1 plays.
        RecoveryCase{"DefaultAudioRejected", {1}, 1, Playing, true},
        // The first stream: only the third attempt, {1,2}, leaves it out.
        RecoveryCase{"FirstRejected", {0}, 0, Playing, false},
        // Every attempt fails: {0,1}, then {0,2} (proving that stream 2,
        // unselected by default, was selected), then {1,2}. Recovery ends
        // after three attempts; with nothing left to try, the player closes
        // instead of reading Opening for ever.
        RecoveryCase{"TwoRejected", {1, 2}, kGaveUp, Closed, false}),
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

}  // namespace
