// What the session reports when its pipeline cannot open what the source
// resolved: the file gone or changed since, a server gone silent, a file
// that holds its header alone. Each is reported, with a code that says
// what happened, and none leaves the session resolving for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/session/session_fixture.h"
#include "session_pipeline.h"
#include "support/damaged_file.h"
#include "support/media.h"
#include "support/scratch_dir.h"
#include "support/session_harness.h"
#include "support/stalling_http_server.h"

using namespace std::chrono_literals;
using wp::ComPtr;
using wp::kOpeningStallBound;
using wp::test::Damage;
using wp::test::EventRecorder;
using SteadyClock = std::chrono::steady_clock;

namespace {

const HRESULT kTimedOut = HRESULT_FROM_WIN32(1460);  // ERROR_TIMEOUT
// Past the stall bound by far more than a loaded machine needs to notice.
const std::chrono::milliseconds kAfterTheBound = kOpeningStallBound + 10s;

class SessionOpening : public session_test::SessionTest {
 protected:
  void Resolve(const std::string& url) {
    ComPtr<IMFSourceResolver> resolver;
    ComPtr<IUnknown> object;
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ASSERT_EQ(MFCreateSourceResolver(resolver.put()), S_OK);
    ASSERT_EQ(resolver->CreateObjectFromURL(wp::test::Widen(url).c_str(),
                                            MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                            object.put()),
              S_OK)
        << url;
    ASSERT_EQ(object->QueryInterface(IID_IMFMediaSource, source.put_void()), S_OK);
    topology = wp::test::BuildTopology(source.get(), nullptr);
    ASSERT_TRUE(topology);
  }
  // The status of the first MEError, S_OK when none comes within `timeout`.
  HRESULT ErrorWithin(std::chrono::milliseconds timeout) {
    int index = recorder->WaitFor(MEError, timeout);
    return index < 0 ? S_OK : recorder->Events()[static_cast<size_t>(index)].status;
  }
};

struct DamageCase {
  const char* name;
  const char* clip;
  Damage damage;
  HRESULT expected;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedAfterResolving : public SessionOpening,
                              public testing::WithParamInterface<DamageCase> {};

// Resolved from the file as it was; the pipeline reads it as it is now.
TEST_P(DamagedAfterResolving, IsAnErrorThatSaysWhat) {
  const DamageCase& c = GetParam();
  wp::test::ScratchDir dir;
  std::string path = dir.Copy(wp::test::MediaPath(c.clip), c.clip);
  ASSERT_FALSE(path.empty());
  ASSERT_NO_FATAL_FAILURE(Resolve(path));
  ASSERT_TRUE(wp::test::Inflict(c.damage, path));

  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(ErrorWithin(kAfterTheBound), c.expected);
  EXPECT_LT(recorder->WaitFor(MESessionTopologyStatus, 300ms), 0) << "reported ready";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedAfterResolving,
    testing::Values(
        DamageCase{"Removed", "av.mp4", Damage::Removed, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        // Not a stream the platform rejects (MF_E_INVALIDMEDIATYPE), which a
        // topology without that stream could play: no stream of it plays.
        DamageCase{"Emptied", "av.mp4", Damage::Emptied, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        DamageCase{"OverwrittenWithNoise", "two_audio.mkv", Damage::OverwrittenWithNoise,
                   MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        DamageCase{"ReplacedWithText", "tone.wav", Damage::ReplacedWithText,
                   MF_E_UNSUPPORTED_BYTESTREAM_TYPE}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(SessionOpening, AServerGoneSilentTimesOutAfterTheBound) {
  wp::test::StallingHttpServer server(wp::test::MediaPath("av_faststart.mp4"));
  ASSERT_TRUE(server.ok());
  ASSERT_NO_FATAL_FAILURE(Resolve(server.url("clip.mp4")));
  server.Stall(0);

  auto start = SteadyClock::now();
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(ErrorWithin(kAfterTheBound), kTimedOut);
  EXPECT_GE(SteadyClock::now() - start, kOpeningStallBound) << "gave up before the bound";
  EXPECT_LT(recorder->WaitFor(MESessionTopologyStatus, 300ms), 0) << "reported ready";
}

// Its streams end before any of them could be shown: ready with nothing to
// show, and over as soon as it starts, as an empty topology is.
TEST_F(SessionOpening, AHeaderAloneIsReadyAndEndsAtItsStart) {
  wp::test::ScratchDir dir;
  std::string path = dir.path() + "/header_only.mp4";
  ASSERT_TRUE(wp::test::WriteMp4HeaderOnly("av_faststart.mp4", path));
  ASSERT_NO_FATAL_FAILURE(Resolve(path));

  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  int ready = recorder->WaitFor(MESessionTopologyStatus, kAfterTheBound);
  ASSERT_GE(ready, 0) << "never ready";
  EXPECT_EQ(recorder->Events()[static_cast<size_t>(ready)].topologyStatus, MF_TOPOSTATUS_READY);
  ComPtr<IMFVideoDisplayControl> control;
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         control.put_void()),
            MF_E_UNSUPPORTED_SERVICE)
      << "no picture, so no display control";

  size_t before = recorder->Count();
  PROPVARIANT start;
  PropVariantInit(&start);
  ASSERT_EQ(session->Start(&GUID_NULL, &start), S_OK);
  EXPECT_GE(recorder->WaitFor(MESessionStarted, 10s, before), 0);
  EXPECT_GE(recorder->WaitFor(MEEndOfPresentation, 10s, before), 0);
  EXPECT_GE(recorder->WaitFor(MESessionEnded, 10s, before), 0);
  EXPECT_LT(recorder->WaitFor(MEError, 0ms), 0);
}

}  // namespace
