// The media session's transport on its own thread: start, pause, stop and
// close, each answered with its event.
#include <algorithm>

#include "fault_points.h"
#include "session.h"

namespace wp {
namespace {
// How long a pause waits for the sinks to hold their frames before it is
// reported all the same (a stalled source never delivers one).
constexpr std::chrono::milliseconds kPauseSettleBound{1000};
// How long the session stays with a start that has not yet reached PLAYING
// (after a seek, its sinks preroll first), in case nothing would complete it.
constexpr std::chrono::milliseconds kStartSettleBound{500};
// How long a seek made while paused or stopped waits for the request after
// it: the player follows such a seek with a pause, made on the caller's
// thread after the start returned, which a busy machine can delay.
constexpr std::chrono::milliseconds kNextRequestBound{1000};
}  // namespace

bool MediaSession::PauseFollows(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueCond_.wait_for(lock, bound,
                      [&] { return transportsQueued_.load() > 0 || stopping_; });
  return pausesQueued_.load() > 0;
}

void MediaSession::StartPipeline(std::optional<MFTIME> position) {
  SetPending({});
  const bool seek = position.has_value();
  if (!pipeline_) {  // an empty topology starts and ends at once
    SetTransport(Transport::Started);
    PostEvent(MESessionStarted, S_OK);
    EndPresentation();
    return;
  }
  std::unique_lock<std::mutex> lock(stateMutex_);
  Transport from = transport_;
  lock.unlock();
  HRESULT hr = S_OK;
  if (seek) hr = pipeline_->SeekTo(*position);
  // A pause behind a seek: the pipeline need not run between the two, and
  // stays paused on the frame at the new position instead of playing past
  // it. Seeking while still, the pause may not have been asked for yet.
  const bool holdPaused =
      seek && (from == Transport::Started ? pausesQueued_.load() > 0 : PauseFollows(kNextRequestBound));
  if (SUCCEEDED(hr)) hr = holdPaused ? pipeline_->Pause() : pipeline_->Play();
  if (SUCCEEDED(hr)) {
    lock.lock();
    SetTransport_locked(Transport::Started);
    if (seek || from == Transport::Stopped) lastPosition_ = position.value_or(0);
    if (from == Transport::Paused && !seek) lastPosition_ = pausedAt_;
    lastPositionAt_ = g_get_monotonic_time();
    lock.unlock();
  }
  PostEvent(MESessionStarted, hr);
  if (SUCCEEDED(hr) && presentationBeforeStart_) {
    std::vector<StreamInfo> streams = std::move(*presentationBeforeStart_);
    presentationBeforeStart_.reset();
    OnPipelineNewPresentation(std::move(streams));
  }
  if (SUCCEEDED(hr)) pipeline_->AwaitStateChange(kStartSettleBound);
}

void MediaSession::DoStart(std::optional<MFTIME> position) {
  if (pending_.action == Pending::Action::Seek) SetPending({});  // this start says where to go
  switch (status_) {
    case Status::None:
    case Status::Failed:
      PostEvent(MESessionStarted, MF_E_INVALIDREQUEST);
      return;
    case Status::Resolving:
    case Status::Rebuilding:
      SetPending({Pending::Action::Start, position});  // started as soon as it is ready
      return;
    case Status::Ready:
      StartPipeline(position);
      return;
    case Status::Parked:
      SetPending({Pending::Action::Start, position});
      if (FAILED(BuildPipeline(Status::Rebuilding))) SetPending({});
      return;
  }
}

void MediaSession::DoPause() {
  pausesQueued_--;
  std::unique_lock<std::mutex> lock(stateMutex_);
  Transport transport = transport_;
  lock.unlock();
  if (pending_.action == Pending::Action::Start) {
    // Paused where the start was to seek to: the pipeline goes there once
    // it is ready, and shows that frame.
    const std::optional<MFTIME> position = pending_.position;
    SetPending(position ? Pending{Pending::Action::Seek, position} : Pending{});
    lock.lock();
    if (position) pausedAt_ = *position;
    SetTransport_locked(Transport::Paused);
    lock.unlock();
    PostEvent(MESessionPaused, S_OK);
    return;
  }
  if (transport == Transport::Stopped) {
    PostEvent(MESessionPaused,
              status_ == Status::None ? MF_E_INVALIDREQUEST : MF_E_SESSION_PAUSEWHILESTOPPED);
    return;
  }
  HRESULT hr = S_OK;
  if (transport == Transport::Started && pipeline_) {
    hr = pipeline_->Pause();
    // Paused once every sink holds its frame: no picture is drawn after the
    // event that says so.
    if (SUCCEEDED(hr)) pipeline_->AwaitStateChange(kPauseSettleBound);
    MFTIME position = 0;
    if (SUCCEEDED(hr) && PipelinePosition(*pipeline_, &position)) {
      lock.lock();
      pausedAt_ = std::max(position, lastPosition_);
      lock.unlock();
    }
  }
  if (SUCCEEDED(hr)) SetTransport(Transport::Paused);
  PostEvent(MESessionPaused, hr);
}

void MediaSession::DoStop() {
  // A pipeline that was ready goes. One being built again goes once it is
  // ready: GStreamer 1.22's decoders crash when taken down while their
  // demuxer still adds its streams. One resolving its topology for the
  // first time reports ready first.
  if (pipeline_ && status_ == Status::Ready) {
    ParkPipeline();
    PostEvent(MESessionStopped, S_OK);
    return;
  }
  if (pipeline_ && status_ == Status::Rebuilding) {
    SetPending({Pending::Action::Park, std::nullopt});
    SetTransport(Transport::Stopped);
    PostEvent(MESessionStopped, S_OK);
    return;
  }
  // Stopped at 0: neither a start nor a paused seek waits for the pipeline.
  SetPending({});
  std::unique_lock<std::mutex> lock(stateMutex_);
  Transport transport = transport_;
  SetTransport_locked(Transport::Stopped);
  lastPosition_ = 0;
  lock.unlock();
  HRESULT hr = S_OK;
  // One still being readied has not moved from 0, and cannot seek yet.
  if (transport != Transport::Stopped && pipeline_ && pipeline_->ready()) {
    hr = pipeline_->Pause();
    if (SUCCEEDED(hr)) hr = pipeline_->SeekTo(0);
  }
  PostEvent(MESessionStopped, hr);
}

void MediaSession::DoClose() {
  ReleaseTopologies(true);
  queued_.clear();
  if (!faults::CloseNeverAnswers()) PostEvent(MESessionClosed, S_OK);
}

}  // namespace wp
