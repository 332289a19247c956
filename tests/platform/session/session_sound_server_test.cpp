// The media session when its sound server dies under it.
#include "platform/session/session_fixture.h"
#include "support/private_sound_server.h"

namespace {

using namespace session_test;
using wp::test::PrivateSoundServer;

struct SinkCase {
  const char* name;
  const char* arguments;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class SoundServerDies : public testing::TestWithParam<SinkCase> {};

// The sound device goes away while playing: the session reports the
// failure as an error event, stops, and keeps answering. On a sink with
// rewinds the server may not have read anything yet when it dies.
TEST_P(SoundServerDies, WhilePlayingIsAnError) {
  PrivateSoundServer server(GetParam().arguments);
  ASSERT_TRUE(server.Ready()) << "pulseaudio did not start";
  // Set before the platform starts: no thread of ours reads it yet.
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  ComPtr<IMFMediaSession> session;
  ASSERT_EQ(MFCreateMediaSession(nullptr, session.put()), S_OK);
  auto recorder = ComPtr<EventRecorder>(new EventRecorder);
  ASSERT_EQ(recorder->Subscribe(session.get()), S_OK);
  ComPtr<IMFMediaSource> source = wp::test::ResolveClip("tone.wav");
  ASSERT_TRUE(source);
  auto topology = wp::test::BuildTopology(source.get(), nullptr);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus), 0);
  PROPVARIANT var = Empty();
  ASSERT_EQ(session->Start(&GUID_NULL, &var), S_OK);
  ASSERT_GE(recorder->WaitFor(MESessionStarted), 0);
  std::this_thread::sleep_for(300ms);
  server.Kill();
  int error = recorder->WaitFor(MEError, wp::test::kPlatformBound);
  ASSERT_GE(error, 0) << "no error event after the server died";
  EXPECT_TRUE(FAILED(recorder->Events()[static_cast<size_t>(error)].status));
  EXPECT_LT(recorder->WaitFor(MESessionEnded, 300ms), 0) << "an error is not an end";
  EXPECT_EQ(wp::test::ClockTime(session.get()), 0);  // stopped where it failed
  size_t before = recorder->Count();
  ASSERT_EQ(session->Stop(), S_OK);
  EXPECT_GE(recorder->WaitFor(MESessionStopped, wp::test::kPlatformBound, before), 0);
  session->Shutdown();
  recorder->Reset();
  source->Shutdown();
  unsetenv("PULSE_SERVER");
  topology.reset();
  source.reset();
  session.reset();
  recorder.reset();
  MFShutdown();
}

INSTANTIATE_TEST_SUITE_P(Sinks, SoundServerDies,
                         testing::Values(SinkCase{"Rewinds", ""},
                                         SinkCase{"NoRewinds", "norewinds=1"}),
                         [](const testing::TestParamInfo<SinkCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
