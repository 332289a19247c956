// The media session: event order for each call, transport and clock,
// rejection of streams it cannot play, and its life cycle.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "faults.h"
#include "support/media.h"
#include "support/session_harness.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using wp::ComPtr;
using wp::test::EventRecorder;

namespace {

constexpr MFTIME kSecond = 10'000'000;

PROPVARIANT Empty() {
  PROPVARIANT var;
  PropVariantInit(&var);
  return var;
}

class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    ASSERT_EQ(MFCreateMediaSession(nullptr, session.put()), S_OK);
    recorder = ComPtr<EventRecorder>(new EventRecorder);
    ASSERT_EQ(recorder->Subscribe(session.get()), S_OK);
  }
  void TearDown() override {
    if (session) session->Shutdown();
    recorder->Reset();
    if (source) source->Shutdown();
    topology.reset();
    source.reset();
    session.reset();
    recorder.reset();
    MFShutdown();
  }

  // Resolves a clip, sets its default topology and waits until it is ready.
  void OpenReady(const std::string& clip) {
    source = wp::test::ResolveClip(clip);
    ASSERT_TRUE(source) << clip;
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    topology = wp::test::BuildTopology(source.get(), pd.get());
    ASSERT_TRUE(topology);
    ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
    ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus), 0) << "never ready: " << clip;
  }

  void Start() {
    PROPVARIANT var = Empty();
    ASSERT_EQ(session->Start(&GUID_NULL, &var), S_OK);
  }

  // Waits for the next event of `type` after the current ones and returns its status.
  HRESULT Expect(MediaEventType type, std::chrono::milliseconds timeout = wp::test::kPlatformBound) {
    int at = recorder->WaitFor(type, timeout, marker);
    EXPECT_GE(at, 0) << "no event " << type;
    if (at < 0) return E_FAIL;
    marker = static_cast<size_t>(at) + 1;
    return recorder->Events()[static_cast<size_t>(at)].status;
  }

  MFTIME Clock() { return wp::test::ClockTime(session.get()); }

  ComPtr<IMFMediaSession> session;
  ComPtr<EventRecorder> recorder;
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFTopology> topology;
  size_t marker = 0;
};

TEST_F(SessionTest, SetTopologyIsReportedSetThenReady) {
  OpenReady("av.mp4");
  auto events = recorder->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].type, static_cast<MediaEventType>(MESessionTopologySet));
  EXPECT_EQ(events[0].status, S_OK);
  EXPECT_EQ(events[1].type, static_cast<MediaEventType>(MESessionTopologyStatus));
  EXPECT_EQ(events[1].topologyStatus, static_cast<UINT32>(MF_TOPOSTATUS_READY));
  // Both carry the topology that was set.
  for (int i : {0, 1}) {
    PROPVARIANT value = Empty();
    ASSERT_EQ(events[i].event->GetValue(&value), S_OK);
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    auto back = wp::QueryAs<IMFTopology>(value.punkVal, IID_IMFTopology);
    EXPECT_EQ(back.get(), topology.get());
    PropVariantClear(&value);
  }
  EXPECT_EQ(Clock(), 0);  // ready, not started
}

TEST_F(SessionTest, TransportFollowsTheClock) {
  OpenReady("av.mp4");
  marker = recorder->Count();
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  ASSERT_TRUE(wp::test::WaitUntil([&] { return Clock() > 0; }, wp::test::kPlatformBound));
  auto wall0 = std::chrono::steady_clock::now();
  MFTIME t0 = Clock();
  std::this_thread::sleep_for(700ms);
  MFTIME t1 = Clock();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // The clock follows the wall at its speed. The wall is read around both
  // clock reads, so the clock never gains on it (a wrong unit or a clock
  // that runs ahead of what is played); a loaded machine may stall the
  // pipeline for part of the time, but not for three quarters of it (a
  // clock that stands or runs at a fraction of its speed).
  double ran = (t1 - t0) / double(kSecond);
  EXPECT_LE(ran, wall + 0.05) << "the clock runs ahead of the wall";
  EXPECT_GE(ran, wall / 4) << "the clock stands or crawls";

  ASSERT_EQ(session->Pause(), S_OK);
  EXPECT_EQ(Expect(MESessionPaused), S_OK);
  MFTIME paused = Clock();
  EXPECT_GE(paused, t1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Clock(), paused) << "paused keeps its position";

  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  EXPECT_GE(Clock(), paused) << "resumes from where it paused";
  EXPECT_TRUE(wp::test::WaitUntil([&] { return Clock() > paused; }, wp::test::kPlatformBound))
      << "stands after resuming";

  ASSERT_EQ(session->Stop(), S_OK);
  EXPECT_EQ(Expect(MESessionStopped), S_OK);
  EXPECT_EQ(Clock(), 0);
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  MFTIME restarted = Clock();
  EXPECT_GE(restarted, 0);
  EXPECT_LT(restarted, paused) << "a start after stop plays from 0";
}

TEST_F(SessionTest, EndsThenPlaysAgainFromZero) {
  OpenReady("av_1s.mp4");
  for (int round = 0; round < 2; ++round) {
    Start();
    EXPECT_EQ(Expect(MESessionStarted), S_OK);
    size_t started = marker;
    EXPECT_EQ(Expect(MEEndOfPresentation, 5s * wp::test::kSlowdown), S_OK);
    EXPECT_EQ(Expect(MESessionEnded), S_OK);
    auto types = recorder->Types(started);
    ASSERT_EQ(types.size(), 2u) << "round " << round;
    EXPECT_EQ(Clock(), 0) << "ended is stopped";
  }
}

// A stop lets the pipeline go: the next start makes it again, with no
// second topology-ready event, and plays from 0 or from the position given.
TEST_F(SessionTest, StartAfterStopBuildsThePipelineAgain) {
  OpenReady("av.mp4");
  marker = recorder->Count();
  const size_t ready = marker;
  for (int round = 0; round < 2; ++round) {
    Start();
    EXPECT_EQ(Expect(MESessionStarted), S_OK) << "round " << round;
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(Clock(), 0) << "round " << round;
    ASSERT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(Expect(MESessionStopped), S_OK) << "round " << round;
    EXPECT_EQ(Clock(), 0) << "round " << round;
  }
  PROPVARIANT var = Empty();
  var.vt = VT_I8;
  var.hVal.QuadPart = 2 * kSecond;
  ASSERT_EQ(session->Start(&GUID_NULL, &var), S_OK);
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(Clock(), 2 * kSecond);
  for (MediaEventType type : recorder->Types(ready)) EXPECT_NE(type, MESessionTopologyStatus);
}

TEST_F(SessionTest, EmptyTopologyIsReadyAtOnceAndEndsAtOnce) {
  ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), S_OK);
  EXPECT_EQ(Expect(MESessionTopologyStatus, 2s), S_OK);
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  EXPECT_EQ(Expect(MEEndOfPresentation, 2s), S_OK);
  EXPECT_EQ(Expect(MESessionEnded, 2s), S_OK);
}

TEST_F(SessionTest, RequestsInTheWrongStateAreAnsweredWithAFailure) {
  // No topology yet: nothing to start or pause.
  Start();
  EXPECT_EQ(Expect(MESessionStarted), MF_E_INVALIDREQUEST);
  ASSERT_EQ(session->Pause(), S_OK);
  EXPECT_EQ(Expect(MESessionPaused), MF_E_INVALIDREQUEST);
  OpenReady("tone.wav");
  marker = recorder->Count();
  ASSERT_EQ(session->Pause(), S_OK);
  EXPECT_EQ(Expect(MESessionPaused), MF_E_SESSION_PAUSEWHILESTOPPED);
  ASSERT_EQ(session->Stop(), S_OK);
  EXPECT_EQ(Expect(MESessionStopped), S_OK);
  GUID other = MFMediaType_Audio;
  PROPVARIANT var = Empty();
  EXPECT_EQ(session->Start(&other, &var), MF_E_UNSUPPORTED_TIME_FORMAT);
  var.vt = VT_UI4;
  EXPECT_EQ(session->Start(&GUID_NULL, &var), E_INVALIDARG);
  EXPECT_EQ(session->Start(&GUID_NULL, nullptr), E_POINTER);
  EXPECT_EQ(session->SetTopology(0, nullptr), E_POINTER);
}

TEST_F(SessionTest, StartWithAPositionSeeks) {
  OpenReady("av.mp4");
  PROPVARIANT var = Empty();
  var.vt = VT_I8;
  var.hVal.QuadPart = 2 * kSecond;
  ASSERT_EQ(session->Start(&GUID_NULL, &var), S_OK);
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(Clock(), 2 * kSecond);
}

TEST_F(SessionTest, ClearTopologiesTearsDownAndAcceptsANewOne) {
  OpenReady("tone.wav");
  Start();
  ASSERT_EQ(session->ClearTopologies(), S_OK);
  marker = 0;
  EXPECT_EQ(Expect(MESessionTopologiesCleared), S_OK);
  EXPECT_EQ(Clock(), 0);
  size_t before = recorder->Count();
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_GE(recorder->WaitFor(MESessionTopologyStatus, 10s, before), 0);
}

TEST_F(SessionTest, CloseAnswersThenRefusesAndShutdownReleasesTheSubscriber) {
  OpenReady("tone.wav");
  Start();
  ASSERT_EQ(session->Close(), S_OK);
  EXPECT_EQ(Expect(MESessionClosed), S_OK);
  PROPVARIANT var = Empty();
  EXPECT_EQ(session->Start(&GUID_NULL, &var), MF_E_INVALIDREQUEST);
  EXPECT_EQ(session->Close(), MF_E_INVALIDREQUEST);
  EXPECT_EQ(session->Shutdown(), S_OK);
  EXPECT_EQ(session->Start(&GUID_NULL, &var), MF_E_SHUTDOWN);
  EXPECT_EQ(session->SetTopology(0, topology.get()), MF_E_SHUTDOWN);
  EXPECT_EQ(session->ClearTopologies(), MF_E_SHUTDOWN);
  EXPECT_EQ(session->Pause(), MF_E_SHUTDOWN);
  EXPECT_EQ(session->Stop(), MF_E_SHUTDOWN);
  ComPtr<IMFClock> clock;
  EXPECT_EQ(session->GetClock(clock.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(session->BeginGetEvent(recorder.get(), nullptr), MF_E_SHUTDOWN);
  recorder->Reset();
  EXPECT_EQ(wp::test::ReferencesBeyond(recorder.get()), 0u) << "only the test holds the subscriber now";
}

TEST_F(SessionTest, ShutdownWithoutCloseBreaksTheCycle) {
  OpenReady("av.mp4");
  Start();
  EXPECT_EQ(session->Shutdown(), S_OK);
  EXPECT_EQ(wp::test::ReferencesBeyond(recorder.get()), 0u) << "the outstanding subscription is gone";
}

// A stream the session cannot play makes the topology fail with
// MF_E_INVALIDMEDIATYPE, whichever way the failure is found.
TEST_F(SessionTest, InjectedRejectionFailsTheTopology) {
  wp::faults::RejectStreams({0});
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  topology = wp::test::BuildTopology(source.get(), nullptr);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), MF_E_INVALIDMEDIATYPE);
  EXPECT_LT(recorder->WaitFor(MESessionTopologyStatus, 500ms), 0);
}

// Makes every installed decoder for some caps unusable, for real, in this
// process only, and puts them back afterwards.
class DecoderAbsent : public SessionTest {
 protected:
  void Remove(const char* caps) {
    GstCaps* wanted = gst_caps_from_string(caps);
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER,
                                                       GST_RANK_NONE);
    GList* matching = gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE);
    for (GList* l = matching; l; l = l->next) {
      auto* feature = GST_PLUGIN_FEATURE(l->data);
      saved.emplace_back(GST_ELEMENT_FACTORY(gst_object_ref(feature)),
                         gst_plugin_feature_get_rank(feature));
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(matching);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(wanted);
    ASSERT_FALSE(saved.empty()) << "no decoder for " << caps;
  }
  void TearDown() override {
    for (auto& [factory, rank] : saved) {
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), rank);
      gst_object_unref(factory);
    }
    SessionTest::TearDown();
  }
  std::vector<std::pair<GstElementFactory*, guint>> saved;
};

TEST_F(DecoderAbsent, BeforeResolvingTheTopologyIsRefused) {
  Remove("video/x-h264");
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  topology = wp::test::BuildTopology(source.get(), nullptr);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), MF_E_INVALIDMEDIATYPE);
}

TEST_F(DecoderAbsent, AfterResolvingThePipelineReportsIt) {
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  topology = wp::test::BuildTopology(source.get(), nullptr);
  Remove("video/x-h264");
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), S_OK);
  EXPECT_EQ(Expect(MEError), MF_E_INVALIDMEDIATYPE);
  EXPECT_LT(recorder->WaitFor(MESessionTopologyStatus, 500ms), 0);
}

TEST_F(SessionTest, SubscriberMayCallBackIntoTheSession) {
  source = wp::test::ResolveClip("tone.wav");
  ASSERT_TRUE(source);
  topology = wp::test::BuildTopology(source.get(), nullptr);
  // Ready -> start; started -> clear; cleared -> set again; the second ready
  // starts again: every call made from inside Invoke.
  auto again = std::make_shared<ComPtr<IMFTopology>>(topology.Clone());
  std::atomic<int> readies{0};
  recorder->SetHook([&readies, again](IMFMediaSession* s, const wp::test::RecordedEvent& e) {
    PROPVARIANT var = Empty();
    if (e.type == MESessionTopologyStatus && ++readies <= 2) s->Start(&GUID_NULL, &var);
    if (e.type == MESessionStarted && readies == 1) s->ClearTopologies();
    if (e.type == MESessionTopologiesCleared) s->SetTopology(0, again->get());
  });
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  int first = recorder->WaitFor(MESessionStarted);
  ASSERT_GE(first, 0);
  EXPECT_GE(recorder->WaitFor(MESessionStarted, 10s, static_cast<size_t>(first) + 1), 0);
  recorder->SetHook(nullptr);
}

TEST_F(SessionTest, VideoServiceOnlyWithAVideoBranch) {
  ComPtr<IMFVideoDisplayControl> control;
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         control.put_void()),
            MF_E_UNSUPPORTED_SERVICE);
  OpenReady("tone.wav");
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         control.put_void()),
            MF_E_UNSUPPORTED_SERVICE);
  EXPECT_EQ(MFGetService(session.get(), MFMediaType_Audio, IID_IMFVideoDisplayControl,
                         control.put_void()),
            MF_E_UNSUPPORTED_SERVICE);
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         nullptr),
            E_POINTER);
}

TEST_F(SessionTest, VideoBranchHasADisplayControl) {
  OpenReady("av.mp4");
  ComPtr<IMFVideoDisplayControl> control;
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         control.put_void()),
            S_OK);
  EXPECT_TRUE(control);
}

TEST(TwoSessions, PlayIndependently) {
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  struct One {
    ComPtr<IMFMediaSession> session;
    ComPtr<EventRecorder> recorder{new EventRecorder};
    ComPtr<IMFMediaSource> source;
  } a, b;
  for (One* one : {&a, &b}) {
    ASSERT_EQ(MFCreateMediaSession(nullptr, one->session.put()), S_OK);
    one->recorder->Subscribe(one->session.get());
    one->source = wp::test::ResolveClip("av.mp4");
    ASSERT_TRUE(one->source);
    auto topology = wp::test::BuildTopology(one->source.get(), nullptr);
    one->session->SetTopology(0, topology.get());
  }
  PROPVARIANT var = Empty();
  for (One* one : {&a, &b}) {
    ASSERT_GE(one->recorder->WaitFor(MESessionTopologyStatus), 0);
    one->session->Start(&GUID_NULL, &var);
    ASSERT_GE(one->recorder->WaitFor(MESessionStarted), 0);
  }
  a.session->Pause();
  ASSERT_GE(a.recorder->WaitFor(MESessionPaused), 0);
  MFTIME pausedA = wp::test::ClockTime(a.session.get());
  MFTIME b0 = wp::test::ClockTime(b.session.get());
  EXPECT_TRUE(wp::test::WaitUntil(
      [&] { return wp::test::ClockTime(b.session.get()) > b0 + kSecond / 10; },
      wp::test::kPlatformBound))
      << "the other session's clock stands";
  EXPECT_EQ(wp::test::ClockTime(a.session.get()), pausedA);
  for (One* one : {&a, &b}) {
    one->session->Shutdown();
    one->recorder->Reset();
    one->source->Shutdown();
  }
  a = One{};
  b = One{};
  MFShutdown();
}

}  // namespace

namespace {

// A chained file replaces its streams mid-play: the session announces the
// new presentation with a descriptor of the new streams, and takes the
// topology the subscriber sets for it.
TEST_F(SessionTest, NewPresentationOfAChainedFile) {
  source = wp::test::ResolveClip("chained.ogg");
  ASSERT_TRUE(source);
  auto hookSource = std::make_shared<ComPtr<IMFMediaSource>>(source.Clone());
  recorder->SetHook([hookSource](IMFMediaSession* s, const wp::test::RecordedEvent& e) {
    if (e.type != MENewPresentation) return;
    PROPVARIANT value = Empty();
    if (FAILED(e.event->GetValue(&value)) || value.vt != VT_UNKNOWN) return;
    auto pd = wp::QueryAs<IMFPresentationDescriptor>(value.punkVal, IID_IMFPresentationDescriptor);
    PropVariantClear(&value);
    if (!pd) return;
    auto next = wp::test::BuildTopology(hookSource->get(), pd.get());
    if (next) s->SetTopology(0, next.get());
  });
  topology = wp::test::BuildTopology(source.get(), nullptr);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  ASSERT_EQ(Expect(MESessionTopologyStatus), S_OK);
  Start();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  EXPECT_EQ(Expect(MENewPresentation, 5s * wp::test::kSlowdown), S_OK);
  size_t announced = marker;
  EXPECT_GT(Clock(), 0);
  EXPECT_EQ(Expect(MESessionTopologySet), S_OK);
  EXPECT_EQ(Expect(MESessionTopologyStatus), S_OK);
  // Both parts are played: the end comes after the whole 3 s.
  EXPECT_EQ(Expect(MEEndOfPresentation, 5s * wp::test::kSlowdown), S_OK);
  EXPECT_EQ(Expect(MESessionEnded), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  // The new presentation's value was a descriptor with the second part's stream.
  auto events = recorder->Events();
  ASSERT_GE(announced, 1u);
  PROPVARIANT value = Empty();
  ASSERT_EQ(events[announced - 1].event->GetValue(&value), S_OK);
  auto pd = wp::QueryAs<IMFPresentationDescriptor>(value.punkVal, IID_IMFPresentationDescriptor);
  PropVariantClear(&value);
  ASSERT_TRUE(pd);
  DWORD count = 0;
  pd->GetStreamDescriptorCount(&count);
  ASSERT_EQ(count, 1u);
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, sd.put()), S_OK);
  EXPECT_TRUE(selected);
  ComPtr<IMFMediaTypeHandler> handler;
  GUID major = GUID_NULL;
  sd->GetMediaTypeHandler(handler.put());
  handler->GetMajorType(&major);
  EXPECT_EQ(major, MFMediaType_Audio);
  recorder->SetHook(nullptr);
}

}  // namespace

namespace {

// A topology that leaves a stream out, set again and again as the player's
// recovery does: each one becomes ready (decodebin3 does not always report
// its selection, which once left one in ten waiting forever under load).
TEST_F(SessionTest, EveryTopologyOfARepeatedSetBecomesReady) {
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  for (int i = 0; i < 20; ++i) {
    ComPtr<IMFPresentationDescriptor> pd;
    source->CreatePresentationDescriptor(pd.put());
    pd->DeselectStream(1);
    auto t = wp::test::BuildTopology(source.get(), pd.get());
    size_t before = recorder->Count();
    ASSERT_EQ(session->SetTopology(0, t.get()), S_OK);
    ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus, wp::test::kPlatformBound, before), 0)
        << "iteration " << i;
    before = recorder->Count();
    session->ClearTopologies();
    ASSERT_GE(recorder->WaitFor(MESessionTopologiesCleared, wp::test::kPlatformBound, before), 0);
  }
}

}  // namespace

namespace {

// A sound server of the test's own, so that it can die under the session;
// its null sink loaded with `sinkArguments`.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(const std::string& sinkArguments) {
    char dir[] = "/tmp/windowplay-pulse-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::string load = "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1";
    std::string sink = "module-null-sink sink_name=null " + sinkArguments;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "-L", sink.c_str(), "-L", load.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && !Ready(); ++i) std::this_thread::sleep_for(50ms);
  }
  ~PrivateSoundServer() {
    Kill();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Ready() const {
    std::error_code ec;
    return !dir_.empty() && std::filesystem::is_socket(dir_ + "/native", ec);
  }
  std::string address() const { return "unix:" + dir_ + "/native"; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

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
