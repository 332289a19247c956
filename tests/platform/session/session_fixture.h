// A media session subscribed to by an event recorder, with a source and a
// topology the test makes: what the session tests share.
#pragma once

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

namespace session_test {

using namespace std::chrono_literals;
using wp::ComPtr;
using wp::test::EventRecorder;

constexpr MFTIME kSecond = 10'000'000;

inline PROPVARIANT Empty() {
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
    Open(clip);
    ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus), 0) << "never ready: " << clip;
  }

  // Resolves a clip and sets its default topology, which the session then
  // resolves on its own.
  void Open(const std::string& clip) {
    source = wp::test::ResolveClip(clip);
    ASSERT_TRUE(source) << clip;
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    topology = wp::test::BuildTopology(source.get(), pd.get());
    ASSERT_TRUE(topology);
    ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  }

  void Start() {
    PROPVARIANT var = Empty();
    ASSERT_EQ(session->Start(&GUID_NULL, &var), S_OK);
  }

  // A start that seeks to `position` first.
  void StartAt(MFTIME position) {
    PROPVARIANT var = Empty();
    var.vt = VT_I8;
    var.hVal.QuadPart = position;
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

}  // namespace session_test
