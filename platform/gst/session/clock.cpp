// The session's presentation clock: the position of what is being presented.
#include <gst/gst.h>

#include <algorithm>

#include "session.h"

namespace wp {
namespace {

class PresentationClock final : public ComObject<IMFPresentationClock> {
 public:
  explicit PresentationClock(MediaSession* session)
      : session_(ComPtr<IMFMediaSession>::Retain(session)), owner_(session) {}

  HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) override {
    if (!pdwCharacteristics) return E_POINTER;
    *pdwCharacteristics = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* pllClockTime,
                                              MFTIME* phnsSystemTime) override {
    if (!pllClockTime || !phnsSystemTime) return E_POINTER;
    *pllClockTime = owner_->PresentationTime();
    *phnsSystemTime = g_get_monotonic_time() * 10;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) override {
    if (!pdwContinuityKey) return E_POINTER;
    *pdwContinuityKey = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* peClockState) override {
    if (!peClockState) return E_POINTER;
    *peClockState = owner_->ClockState();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) override {
    if (!phnsClockTime) return E_POINTER;
    *phnsClockTime = owner_->PresentationTime();
    return S_OK;
  }

 private:
  ComPtr<IMFMediaSession> session_;  // keeps owner_ alive
  MediaSession* owner_;
};

}  // namespace

HRESULT CreatePresentationClock(MediaSession* session, IMFClock** clock) {
  auto* object = new (std::nothrow) PresentationClock(session);
  if (!object) return E_OUTOFMEMORY;
  *clock = object;
  return S_OK;
}

// The pipeline's clock says where it is, and keeps running while a sound
// server holds a sink back; the position query stops at the last sample a
// sink took, and is the answer only where the clock has none.
bool MediaSession::PipelinePosition(SessionPipeline& pipeline, MFTIME* position) {
  MFTIME byClock = 0, byQuery = 0;
  const bool clock = pipeline.ClockPosition(&byClock);
  const bool query = pipeline.QueryPosition(&byQuery);
  if (!clock && !query) return false;
  *position = clock && query ? std::max(byClock, byQuery) : clock ? byClock : byQuery;
  return true;
}

// The position the clock reads: the pipeline's, kept monotonic while
// playing, the paused position while paused, 0 when stopped.
MFTIME MediaSession::PresentationTime() {
  std::shared_ptr<SessionPipeline> pipeline;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (transport_ == Transport::Paused) return pausedAt_;
    if (transport_ != Transport::Started) return 0;
    pipeline = pipeline_;
  }
  MFTIME position = 0;
  bool known = pipeline && pipeline->ready() && PipelinePosition(*pipeline, &position);
  gint64 now = g_get_monotonic_time();
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (transport_ != Transport::Started) return transport_ == Transport::Paused ? pausedAt_ : 0;
  // While the pipeline reconfigures (a sink joins or leaves) it cannot
  // answer: the clock runs on from the last answer.
  if (!known) position = lastPosition_ + (now - lastPositionAt_) * 10;
  // Never backwards while playing: a query right after a flush can lag.
  if (position < lastPosition_) position = lastPosition_;
  // Nor past the end: the clock runs on while the last samples play out.
  if (durationLimit_ > 0 && position > durationLimit_) position = durationLimit_;
  lastPosition_ = position;
  lastPositionAt_ = now;
  return position;
}

MFCLOCK_STATE MediaSession::ClockState() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  switch (transport_) {
    case Transport::Started:
      return MFCLOCK_STATE_RUNNING;
    case Transport::Paused:
      return MFCLOCK_STATE_PAUSED;
    default:
      return MFCLOCK_STATE_STOPPED;
  }
}

}  // namespace wp
