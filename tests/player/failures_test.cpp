// Failures on the way to a playing file: each is passed through unchanged,
// leaves the caller's handle alone, and leaves nothing running behind it.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "comobject.h"
#include "player_support.h"
#include "runtime.h"

using wp::test::MediaPath;
using wp::test::MediaPathW;
using wp::test::Player;
using wp::faults::Op;

namespace {

// A made-up, non-null address that is only compared, never followed. A call that writes the
// caller's handle on failure, be it null or a real player, makes the comparison fail.
CPlayer* const kUntouched = reinterpret_cast<CPlayer*>(0x5eed);

// True when `player`'s clock keeps moving.
bool KeepsPlaying(CPlayer* player) {
  // Positions are in 100-ns units, so the clock must gain more than 1000000, or 0.1 s: from a
  // reading of 5000000 it has to pass 6000000. The state is asked only after that, so a clock that
  // moved and then stopped still gives false.
  MFTIME before = getCurrentPlaybackPosition(player);
  return wp::test::WaitUntil([&] { return getCurrentPlaybackPosition(player) > before + 1000000; },
                             std::chrono::seconds(3) * wp::test::kSlowdown) &&
         getstate(player) == Playing;
}

// One step of the start-up made to fail. `expected` equals `injected` in both rows, because the
// failure must come back unchanged.
struct StartupCase {
  const char* name;
  Op op;
  HRESULT injected;
  HRESULT expected;
};

// googletest finds this by argument lookup and prints the row's name in messages instead of its
// raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class CreateFails : public testing::TestWithParam<StartupCase> {};

// A player that cannot start balances what it did start, and only that:
// another player keeps its platform and keeps playing.
TEST_P(CreateFails, BalancesTheStartUpAndSparesOtherPlayers) {
  const StartupCase& c = GetParam();
  Player other;
  // The other player opens before the count is read and before the fault is armed: its own
  // start-up is part of the baseline, and the fault hits only the player created below.
  other.OpenPlaying("av.mp4");
  long startups = wp::StartupCount();

  wp::faults::Fail(c.op, c.injected);
  CPlayer* player = kUntouched;
  EXPECT_EQ(letsplayfile(MediaPath("av.mp4").c_str(), nullptr, &player), c.expected);
  EXPECT_EQ(player, kUntouched);
  // Catches an imbalance either way: a start-up left behind reads one higher, a shutdown too many
  // one lower.
  EXPECT_EQ(wp::StartupCount(), startups);
  EXPECT_TRUE(KeepsPlaying(other));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreateFails,
    testing::Values(StartupCase{"MFStartup", Op::Startup, E_ACCESSDENIED, E_ACCESSDENIED},
                    StartupCase{"CreateEventW", Op::CreateEvent,
                                HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY),
                                HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST(Create, NullOutPointerMakesNothing) {
  long startups = wp::StartupCount();
  // Read before both calls, so an object left by either the direct or the exported way shows in
  // the comparison at the end.
  long objects = wp::LiveObjectCount();
  EXPECT_EQ(CPlayer::Create(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(letsplayfile(MediaPath("av.mp4").c_str(), nullptr, nullptr), E_POINTER);
  EXPECT_EQ(wp::StartupCount(), startups);
  EXPECT_EQ(wp::LiveObjectCount(), objects);
}

struct OpenCase {
  const char* name;
  const char* clip;
  Op op;             // Op::kCount: no fault
  HRESULT injected;
  HRESULT expected;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenFails : public testing::TestWithParam<OpenCase> {
 protected:
  // Called by each test rather than from SetUp, so the baseline count or the player's creation
  // comes first and only the open meets the fault.
  void Arm() {
    const OpenCase& c = GetParam();
    if (c.op != Op::kCount) wp::faults::Fail(c.op, c.injected);
  }
};

TEST_P(OpenFails, ThroughLetsplayfileTheHandleIsUntouchedAndAllIsUndone) {
  const OpenCase& c = GetParam();
  long startups = wp::StartupCount();
  Arm();
  CPlayer* player = kUntouched;
  EXPECT_EQ(letsplayfile(MediaPath(c.clip).c_str(), nullptr, &player), c.expected);
  EXPECT_EQ(player, kUntouched);
  // Shut down and released at once: platform start-up balanced. (The leak
  // check at the end of the test covers the session and the source.)
  EXPECT_EQ(wp::StartupCount(), startups);
}

// A failed letsplayfile gives no handle to ask, so this one creates the player itself and can read
// its state after the failed open.
TEST_P(OpenFails, APlayerWhoseOpenFailedReadsClosed) {
  const OpenCase& c = GetParam();
  Player player;
  ASSERT_EQ(CPlayer::Create(nullptr, player.put()), S_OK);
  Arm();
  EXPECT_EQ(player->OpenMedia(MediaPathW(c.clip).c_str()), c.expected);
  EXPECT_EQ(player->State(), Closed);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFails,
    testing::Values(
        OpenCase{"Session", "av.mp4", Op::CreateSession, E_OUTOFMEMORY, E_OUTOFMEMORY},
        OpenCase{"ResolveInjected", "av.mp4", Op::Resolve, E_ACCESSDENIED, E_ACCESSDENIED},
        OpenCase{"ResolveMissingFile", "missing.mp4", Op::kCount, S_OK,
                 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        OpenCase{"ResolveNotMedia", "text.txt", Op::kCount, S_OK,
                 MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        // Raw MPEG-4 video with no frame rate: nothing tells its length.
        OpenCase{"NoDuration", "video.m4v", Op::kCount, S_OK, MF_E_ATTRIBUTENOTFOUND},
        OpenCase{"SetTopology", "av.mp4", Op::SetTopology, MF_E_TOPO_UNSUPPORTED,
                 MF_E_TOPO_UNSUPPORTED}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(Letsplayfile, PathsThatCannotBeOpened) {
  long startups = wp::StartupCount();
  CPlayer* player = kUntouched;
  // No path: refused before anything is made.
  EXPECT_EQ(letsplayfile(nullptr, nullptr, &player), E_POINTER);
  // Not UTF-8: a file name of bytes, looked for as it is, and not there.
  EXPECT_EQ(letsplayfile("/tmp/\xff\xfe.mp4", nullptr, &player),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Empty: converts, and resolution fails as the platform says.
  EXPECT_EQ(letsplayfile("", nullptr, &player), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(player, kUntouched);
  EXPECT_EQ(wp::StartupCount(), startups);
}

// ASF (WMV, WMA) is read only with GStreamer's plugins-ugly, which the
// project does not install: nothing takes the file apart, and that is "not a
// file the platform reads", not "no length".
TEST(Letsplayfile, AContainerWithNoDemuxerIsNotAFileItReads) {
  gst_init(nullptr, nullptr);
  if (GstElementFactory* asf = gst_element_factory_find("asfdemux")) {
    gst_object_unref(asf);
    GTEST_SKIP() << "asfdemux is installed: ASF is read";
  }
  CPlayer* player = kUntouched;
  EXPECT_EQ(letsplayfile(MediaPath("clip.wmv").c_str(), nullptr, &player),
            MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
  EXPECT_EQ(player, kUntouched);
}

// The functions that return an HRESULT answer E_POINTER; the three that return a plain value have
// no room for an error and answer 0.
TEST(NullHandle, ControlsAndQueriesRefuseIt) {
  EXPECT_EQ(playbackPlay(nullptr), E_POINTER);
  EXPECT_EQ(playbackPause(nullptr), E_POINTER);
  EXPECT_EQ(playbackstop(nullptr), E_POINTER);
  EXPECT_EQ(repaint_video(nullptr), E_POINTER);
  EXPECT_EQ(resize_video(nullptr, 320, 240), E_POINTER);
  EXPECT_EQ(getDuration(nullptr), 0);
  EXPECT_EQ(getCurrentPlaybackPosition(nullptr), 0);
  EXPECT_EQ(getstate(nullptr), 0);
}

TEST(SecondOpen, ClosesTheFirstSessionAndPlaysTheNewFile) {
  Player player;
  ASSERT_EQ(CPlayer::Create(nullptr, player.put()), S_OK);
  ASSERT_EQ(player->OpenMedia(MediaPathW("av.mp4").c_str()), S_OK);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing));
  // This reference keeps the first session's object alive after the player lets go of it. It can
  // then be asked whether it was shut down, and its address cannot be reused for the second
  // session, which would spoil the comparison of the two.
  wp::ComPtr<IMFMediaSession> first = CPlayerInspector::Session(player);

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(player->OpenMedia(MediaPathW("tone.wav").c_str()), S_OK);
  // Ended by the session's closed event, not by the 5 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  wp::ComPtr<IMFMediaSession> second = CPlayerInspector::Session(player);
  EXPECT_NE(second.get(), first.get());
  // An empty start position means "from where it is", a valid request, so the refusal can only
  // come from the shutdown.
  PROPVARIANT varStart;
  PropVariantInit(&varStart);
  EXPECT_EQ(first->Start(&GUID_NULL, &varStart), MF_E_SHUTDOWN) << "first session not shut down";
  EXPECT_TRUE(wp::test::WaitForState(player, Playing));
  // 2 s in 100-ns units, the length of tone.wav; the first clip's 3 s would read 30000000.
  EXPECT_EQ(player->Duration(), 20000000);
  EXPECT_TRUE(KeepsPlaying(player));
}

TEST(SecondOpen, ACloseThatNeverAnswersCostsTheWaitAndNothingElse) {
  Player player;
  ASSERT_EQ(CPlayer::Create(nullptr, player.put()), S_OK);
  ASSERT_EQ(player->OpenMedia(MediaPathW("av.mp4").c_str()), S_OK);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing));

  // Set once the first session plays, so it is that session's close, made by the second open, that
  // goes unanswered.
  wp::faults::SetCloseNeverAnswers(true);
  auto start = std::chrono::steady_clock::now();
  // EXPECT, not ASSERT: a failure here must not leave the test before the fault is switched off
  // below.
  EXPECT_EQ(player->OpenMedia(MediaPathW("tone.wav").c_str()), S_OK);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the 5 s wait really ran, with 100 ms allowed for timing; the upper
  // one leaves 3 s, scaled for slow builds, for the open itself.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(5) + std::chrono::seconds(3) * wp::test::kSlowdown)
      << "waited past the close wait";
  wp::faults::SetCloseNeverAnswers(false);

  EXPECT_TRUE(wp::test::WaitForState(player, Playing));
  EXPECT_TRUE(KeepsPlaying(player));
  // The new session must also take commands, not just run on.
  EXPECT_EQ(player->Pause(), S_OK);
  EXPECT_EQ(player->State(), Paused);
}

}  // namespace
