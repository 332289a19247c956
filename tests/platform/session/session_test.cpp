// The media session: event order for each call, transport and clock, and
// its life cycle.
#include <algorithm>
#include <string>

#include "platform/session/session_fixture.h"

namespace {

using namespace session_test;

// OpenReady returns once the ready event is in, and this recorder has seen nothing before it, so
// the two events can be read by fixed index: set at 0, ready at 1.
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
    // GetValue fills the variant with an interface pointer that the variant owns. QueryAs takes
    // its own for the comparison, and PropVariantClear gives the variant's back. Comparing raw
    // pointers checks for the very same topology object, not an equal one.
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
  // OpenReady waits without moving marker, so this skips its events and each Expect below sees
  // only what the transport calls cause.
  marker = recorder->Count();
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  // The clock may still read 0 when the started event arrives. Waiting for it to move keeps the
  // start-up delay out of the measured stretch.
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
  // MFTIME counts 100 ns units, so 7,000,000 units make ran 0.7. With wall also at 0.7, the two
  // checks accept anything from 0.175 to 0.75.
  EXPECT_LE(ran, wall + 0.05) << "the clock runs ahead of the wall";
  EXPECT_GE(ran, wall / 4) << "the clock stands or crawls";

  ASSERT_EQ(session->Pause(), S_OK);
  EXPECT_EQ(Expect(MESessionPaused), S_OK);
  MFTIME paused = Clock();
  // Playback goes on between the read of t1 and the pause taking effect, so the paused position
  // may lie past t1 but not before it.
  EXPECT_GE(paused, t1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Clock(), paused) << "paused keeps its position";

  // Start passes an empty variant, which asks for no position: a paused session goes on from where
  // it is, a stopped one begins at 0.
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  EXPECT_GE(Clock(), paused) << "resumes from where it paused";
  EXPECT_TRUE(wp::test::WaitUntil([&] { return Clock() > paused; }, wp::test::kPlatformBound))
      << "stands after resuming";

  ASSERT_EQ(session->Stop(), S_OK);
  EXPECT_EQ(Expect(MESessionStopped), S_OK);
  EXPECT_EQ(Clock(), 0);
  // Taken before the call, so that sinceRestart covers all the time the new run can have had. If
  // it comes to 0.1 s, the clock may read at most 0.15 s, or 1,500,000 units.
  auto restartCalled = std::chrono::steady_clock::now();
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  MFTIME restarted = Clock();
  double sinceRestart =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - restartCalled).count();
  EXPECT_GE(restarted, 0);
  // From 0: never further than the wall has run since the start, however
  // long a loaded machine kept this thread asleep; from where it stopped,
  // it would be ahead by the time played before.
  EXPECT_LE(restarted / double(kSecond), sinceRestart + 0.05) << "a start after stop plays from 0";
}

// The second round starts with no new topology and no Stop in between: reaching the end must leave
// the session ready to start again. Expect moves marker past each match, so round 1 cannot be
// satisfied by events of round 0.
TEST_F(SessionTest, EndsThenPlaysAgainFromZero) {
  OpenReady("av_1s.mp4");
  for (int round = 0; round < 2; ++round) {
    Start();
    EXPECT_EQ(Expect(MESessionStarted), S_OK);
    size_t started = marker;
    EXPECT_EQ(Expect(MEEndOfPresentation, 5s * wp::test::kSlowdown), S_OK);
    EXPECT_EQ(Expect(MESessionEnded), S_OK);
    // Taking the types from just after the started event and asking for exactly two shows that
    // nothing else was reported between start and end, nor a second end.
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
  StartAt(2 * kSecond);
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(Clock(), 2 * kSecond);
  for (MediaEventType type : recorder->Types(ready)) EXPECT_NE(type, MESessionTopologyStatus);
}

// The topology has no nodes, so there is nothing to load or play, and 2 s is ample for each wait.
// The whole sequence of events must still come, so a subscriber needs no special case. The
// fixture's source stays null here, which TearDown allows for.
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

// Failures come back in two ways. A request that does not fit the state returns S_OK from the call
// and carries the failure as the status of its event; a bad argument is refused by the call
// itself.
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
  // Unlike a pause, a stop of a session that is already stopped succeeds and is still answered
  // with its event.
  ASSERT_EQ(session->Stop(), S_OK);
  EXPECT_EQ(Expect(MESessionStopped), S_OK);
  // Any GUID but GUID_NULL will do here: the first argument names the time format, and GUID_NULL
  // means 100 ns units.
  GUID other = MFMediaType_Audio;
  PROPVARIANT var = Empty();
  EXPECT_EQ(session->Start(&other, &var), MF_E_UNSUPPORTED_TIME_FORMAT);
  // The type alone decides the refusal, so no value is set. The other tests start with VT_EMPTY
  // and VT_I8.
  var.vt = VT_UI4;
  EXPECT_EQ(session->Start(&GUID_NULL, &var), E_INVALIDARG);
  EXPECT_EQ(session->Start(&GUID_NULL, nullptr), E_POINTER);
  EXPECT_EQ(session->SetTopology(0, nullptr), E_POINTER);
}

TEST_F(SessionTest, StartWithAPositionSeeks) {
  OpenReady("av.mp4");
  StartAt(2 * kSecond);
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(Clock(), 2 * kSecond);
}

// A start with a position, paused and then stopped while the topology may
// still be resolving: the stop forgets where that start was to go, and the
// next start plays from the beginning (whichever came first, the stop or
// the pipeline's readiness).
TEST_F(SessionTest, StopForgetsWhereAPausedStartWasToGo) {
  Open("av_6s.mp4");
  StartAt(4 * kSecond);
  ASSERT_EQ(session->Pause(), S_OK);
  ASSERT_EQ(session->Stop(), S_OK);
  EXPECT_EQ(Expect(MESessionStopped), S_OK);
  ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus), 0) << "never ready";
  marker = recorder->Count();
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(Clock(), 3 * kSecond) << "played on from the forgotten position";
}

TEST_F(SessionTest, ClearTopologiesTearsDownAndAcceptsANewOne) {
  OpenReady("tone.wav");
  Start();
  // Called without waiting for the started event, so the clear may meet a start still under way.
  ASSERT_EQ(session->ClearTopologies(), S_OK);
  marker = 0;
  EXPECT_EQ(Expect(MESessionTopologiesCleared), S_OK);
  EXPECT_EQ(Clock(), 0);
  // The ready event from OpenReady is still in the record. Searching from this count makes sure
  // that the one found belongs to the second SetTopology, which reuses the same topology object.
  size_t before = recorder->Count();
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_GE(recorder->WaitFor(MESessionTopologyStatus, 10s, before), 0);
}

// Two stages of refusal: after Close, Start and a second Close fail with MF_E_INVALIDREQUEST;
// after Shutdown, the calls tried here fail with MF_E_SHUTDOWN.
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
  // Checked right after Shutdown, with no Close and no Reset of the recorder, so Shutdown itself
  // must have let go of the subscriber by the time it returns.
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
  // A negative result means that no such event came within 500 ms. The search begins at the first
  // event, so a ready event before the failure would be caught too.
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
  // readies goes up only on a topology status, since && skips the rest for other events. At 1 the
  // session starts, and that start clears; the clear sets the topology again; at 2 it starts once
  // more, and as readies is no longer 1 the chain stops there.
  recorder->SetHook([&readies, again](IMFMediaSession* s, const wp::test::RecordedEvent& e) {
    PROPVARIANT var = Empty();
    if (e.type == MESessionTopologyStatus && ++readies <= 2) s->Start(&GUID_NULL, &var);
    if (e.type == MESessionStarted && readies == 1) s->ClearTopologies();
    if (e.type == MESessionTopologiesCleared) s->SetTopology(0, again->get());
  });
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  int first = recorder->WaitFor(MESessionStarted);
  ASSERT_GE(first, 0);
  // Searching from first + 1 keeps the first started event from being counted twice.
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
  // A GUID that names no service gets the same answer as a service that is not there.
  EXPECT_EQ(MFGetService(session.get(), MFMediaType_Audio, IID_IMFVideoDisplayControl,
                         control.put_void()),
            MF_E_UNSUPPORTED_SERVICE);
  // There is still no video branch, yet the answer is E_POINTER: the null result pointer is
  // reported ahead of the missing service.
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         nullptr),
            E_POINTER);
}

TEST_F(SessionTest, VideoBranchHasADisplayControl) {
  // The control must be there once the topology is ready; the session is never started in this
  // test.
  OpenReady("av.mp4");
  ComPtr<IMFVideoDisplayControl> control;
  EXPECT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         control.put_void()),
            S_OK);
  EXPECT_TRUE(control);
}

// GStreamer can leave a sink holding its preroll while its bin waits for
// it to complete a state change, when a pause or a play races with the
// sink's preroll: the pipeline never reaches the state asked for by
// itself. The session completes the change, and plays on from the pause.
class UnfinishedSinkChange : public SessionTest,
                             public testing::WithParamInterface<const char*> {};

TEST_P(UnfinishedSinkChange, LeavesTheSessionPlayingOn) {
  OpenReady(GetParam());
  marker = recorder->Count();
  Start();
  ASSERT_EQ(Expect(MESessionStarted), S_OK);
  ASSERT_TRUE(wp::test::WaitUntil([&] { return Clock() > kSecond / 10; }, wp::test::kPlatformBound));

  wp::faults::LeaveSinkChangeUnfinished();
  marker = recorder->Count();
  ASSERT_EQ(session->Pause(), S_OK);
  EXPECT_EQ(Expect(MESessionPaused), S_OK);
  const MFTIME paused = Clock();

  marker = recorder->Count();
  Start();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  EXPECT_TRUE(wp::test::WaitUntil([&] { return Clock() > paused + kSecond / 2; },
                                  wp::test::kPlatformBound))
      << "stands at " << Clock() / (kSecond / 1000) << " ms after the start";
  EXPECT_GE(Clock(), paused) << "went back before the pause";
}

INSTANTIATE_TEST_SUITE_P(Clips, UnfinishedSinkChange, testing::Values("tone_6s.wav", "av_6s.mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// The fixture holds a single session, so this test starts and shuts down the platform itself.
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
  // A tenth of kSecond is 1,000,000 units, or 0.1 s: b has to advance by more than that while a
  // stays exactly at its paused position.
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
  // a and b live until the body ends, after MFShutdown. Assigning fresh values releases the old
  // sessions and sources before that call.
  a = One{};
  b = One{};
  MFShutdown();
}

}  // namespace
