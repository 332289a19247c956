/*
 * Lets a test drive a media session directly: it resolves a clip, builds a topology for it, reads
 * the session's clock and records the session's events. Subscribe asks for the first event; from
 * then on each Invoke takes one event, requests the next and appends to a list that the waiting
 * and reading methods share under one mutex. Reset clears the session, so a callback that comes
 * later ends the chain.
 */
#include "support/session_harness.h"

#include "support/media.h"

namespace wp::test {

HRESULT EventRecorder::Subscribe(IMFMediaSession* session) {
  {
    // The session is stored before the first request, because Invoke may run on another thread
    // before BeginGetEvent returns.
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = session;
  }
  return session->BeginGetEvent(this, nullptr);
}

void EventRecorder::SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

HRESULT EventRecorder::Invoke(IMFAsyncResult* result) {
  IMFMediaSession* session;
  Hook hook;
  {
    // Copied out so that the session and the hook are called without the lock; a hook may then use
    // the recorder's own methods without deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
    hook = hook_;
  }
  if (!session) return S_OK;
  RecordedEvent recorded;
  // A failed EndGetEvent ends the chain: nothing is recorded and no further event is requested.
  if (FAILED(session->EndGetEvent(result, recorded.event.put()))) return S_OK;
  recorded.event->GetType(&recorded.type);
  recorded.event->GetStatus(&recorded.status);
  recorded.event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &recorded.topologyStatus);
  // MESessionClosed is the session's last event, so nothing is requested after it.
  if (recorded.type != MESessionClosed) session->BeginGetEvent(this, nullptr);
  // The hook runs before the event is listed, so a thread that WaitFor wakes for this event finds
  // the hook's work done.
  if (hook) hook(session, recorded);
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(recorded));
  cond_.notify_all();
  return S_OK;
}

// Returns the index of the first matching event at or after `from`, or -1 on timeout. Events
// already recorded count: with a match at index 2, `from` 0 returns 2 at once, while `from` 3
// waits for another.
int EventRecorder::WaitFor(MediaEventType type, std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  int found = -1;
  cond_.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < events_.size(); ++i)
      if (events_[i].type == type) {
        found = static_cast<int>(i);
        return true;
      }
    return false;
  });
  return found;
}

std::vector<RecordedEvent> EventRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Filled under the lock, so the caller can walk the result while Invoke goes on appending.
  std::vector<RecordedEvent> copy;
  for (const RecordedEvent& e : events_) {
    RecordedEvent c;
    c.type = e.type;
    c.status = e.status;
    c.topologyStatus = e.topologyStatus;
    c.event = e.event.Clone();
    copy.push_back(std::move(c));
  }
  return copy;
}

std::vector<MediaEventType> EventRecorder::Types(size_t from) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MediaEventType> types;
  for (size_t i = from; i < events_.size(); ++i) types.push_back(events_[i].type);
  return types;
}

size_t EventRecorder::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void EventRecorder::Reset() {
  // Declared outside the locked block, so the old events and hook are destroyed after the mutex is
  // released.
  std::vector<RecordedEvent> old;
  Hook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = nullptr;
    old.swap(events_);
    hook.swap(hook_);
  }
}

ComPtr<IMFMediaSource> ResolveClip(const std::string& name, HRESULT* hrOut) {
  ComPtr<IMFSourceResolver> resolver;
  ComPtr<IUnknown> object;
  ComPtr<IMFMediaSource> source;
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  // Each step runs only if the one before succeeded, so `hr` keeps the first failure and the
  // returned source is then empty.
  HRESULT hr = MFCreateSourceResolver(resolver.put());
  if (SUCCEEDED(hr))
    hr = resolver->CreateObjectFromURL(MediaPathW(name).c_str(), MF_RESOLUTION_MEDIASOURCE,
                                       nullptr, &type, object.put());
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IMFMediaSource, source.put_void());
  if (hrOut) *hrOut = hr;
  return source;
}

ComPtr<IMFTopology> BuildTopology(IMFMediaSource* source, IMFPresentationDescriptor* pdIn,
                                  HWND window) {
  ComPtr<IMFPresentationDescriptor> pd = ComPtr<IMFPresentationDescriptor>::Retain(pdIn);
  // Without a caller's descriptor every audio and video stream is taken, selected or not. With
  // one, only its selected streams are: deselect the audio and just the video branch is built.
  bool all = !pdIn;
  if (!pd && FAILED(source->CreatePresentationDescriptor(pd.put()))) return {};
  ComPtr<IMFTopology> topology;
  if (FAILED(MFCreateTopology(topology.put()))) return {};
  DWORD count = 0;
  pd->GetStreamDescriptorCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    if (FAILED(pd->GetStreamDescriptorByIndex(i, &selected, sd.put()))) return {};
    if (!selected && !all) continue;
    ComPtr<IMFMediaTypeHandler> handler;
    GUID major = GUID_NULL;
    sd->GetMediaTypeHandler(handler.put());
    handler->GetMajorType(&major);
    ComPtr<IMFActivate> activate;
    if (major == MFMediaType_Audio) {
      MFCreateAudioRendererActivate(activate.put());
    } else if (major == MFMediaType_Video) {
      MFCreateVideoRendererActivate(window, activate.put());
    } else {
      continue;
    }
    // One branch per stream, source node straight to renderer, with no decoder node between them.
    ComPtr<IMFTopologyNode> sourceNode, outputNode;
    MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.put());
    sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source);
    sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.get());
    sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.get());
    topology->AddNode(sourceNode.get());
    MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, outputNode.put());
    outputNode->SetObject(activate.get());
    topology->AddNode(outputNode.get());
    sourceNode->ConnectOutput(0, outputNode.get(), 0);
  }
  return topology;
}

// Gives -1 when there is no clock or no time to read, which keeps failure apart from a valid time
// of 0.
MFTIME ClockTime(IMFMediaSession* session) {
  ComPtr<IMFClock> clock;
  if (FAILED(session->GetClock(clock.put()))) return -1;
  auto presentation = QueryAs<IMFPresentationClock>(clock.get(), IID_IMFPresentationClock);
  MFTIME time = -1;
  if (!presentation || FAILED(presentation->GetTime(&time))) return -1;
  return time;
}

MFCLOCK_STATE ClockState(IMFMediaSession* session) {
  ComPtr<IMFClock> clock;
  MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
  if (FAILED(session->GetClock(clock.put()))) return state;
  auto presentation = QueryAs<IMFPresentationClock>(clock.get(), IID_IMFPresentationClock);
  if (!presentation || FAILED(presentation->GetState(0, &state))) return MFCLOCK_STATE_INVALID;
  return state;
}

}  // namespace wp::test
