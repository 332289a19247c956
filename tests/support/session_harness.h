// Drives a platform media session in tests: resolves clips, builds
// topologies, and records the session's events as a subscriber would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comobject.h"
#include "comptr.h"
#include "mfplatform.h"
#include "support/wait.h"

namespace wp::test {

struct RecordedEvent {
  MediaEventType type = 0;
  HRESULT status = S_OK;
  UINT32 topologyStatus = 0;  // MF_EVENT_TOPOLOGY_STATUS, when present
  ComPtr<IMFMediaEvent> event;
};

// Subscribes to a session and keeps every event it receives, renewing the
// subscription as the player does. An optional hook runs inside Invoke.
class EventRecorder : public ComObject<IMFAsyncCallback> {
 public:
  using Hook = std::function<void(IMFMediaSession*, const RecordedEvent&)>;

  HRESULT Subscribe(IMFMediaSession* session);
  void SetHook(Hook hook);
  // Index of the first event of `type` at or after `from`, waiting up to
  // `timeout`; -1 when none came.
  int WaitFor(MediaEventType type, std::chrono::milliseconds timeout = kPlatformBound,
              size_t from = 0);
  std::vector<RecordedEvent> Events();
  std::vector<MediaEventType> Types(size_t from = 0);
  size_t Count();
  // Forgets the session and the recorded events (they may hold objects).
  void Reset();

  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  IMFMediaSession* session_ = nullptr;  // not owned: the session holds us while subscribed
  std::vector<RecordedEvent> events_;
  Hook hook_;
};

// Resolves a test clip into a media source.
ComPtr<IMFMediaSource> ResolveClip(const std::string& name, HRESULT* hr = nullptr);

// A topology with a renderer branch for each selected stream of `pd`
// (all streams of `source` when pd is null).
ComPtr<IMFTopology> BuildTopology(IMFMediaSource* source, IMFPresentationDescriptor* pd,
                                  HWND window = nullptr);

// The presentation clock's time, or -1 when it cannot be read.
MFTIME ClockTime(IMFMediaSession* session);
// The presentation clock's state, or MFCLOCK_STATE_INVALID when it cannot be read.
MFCLOCK_STATE ClockState(IMFMediaSession* session);

}  // namespace wp::test
