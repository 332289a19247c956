// The media session's topologies on its own thread: resolved into a
// pipeline, queued, replaced, parked once stopped; and what the pipeline
// reports back.
#include "descriptors.h"
#include "fault_points.h"
#include "session.h"

namespace wp {

void MediaSession::DoSetTopology(DWORD flags, ComPtr<IMFTopology> topology) {
  if (awaitingPresentation_ && (pipeline_ || status_ == Status::Parked) &&
      !(flags & MFSESSION_SETTOPOLOGY_IMMEDIATE)) {
    AdoptPresentationTopology(std::move(topology));
    return;
  }
  bool replace = (flags & (MFSESSION_SETTOPOLOGY_IMMEDIATE | MFSESSION_SETTOPOLOGY_CLEAR_CURRENT));
  if (current_ && !replace) {
    queued_.push_back(std::move(topology));  // plays when the current one ends
    PostEvent(MESessionTopologySet, S_OK, queued_.back().get());
    return;
  }
  if (current_) ReleaseTopologies(false);
  queued_.push_front(std::move(topology));
  ResolveNext();
}

// Makes the first queued topology current and starts resolving it.
void MediaSession::ResolveNext() {
  current_ = std::move(queued_.front());
  queued_.pop_front();
  ResolvedTopology resolved;
  HRESULT hr = ReadTopology(current_.get(), &resolved);
  PostEvent(MESessionTopologySet, hr, current_.get());
  if (FAILED(hr)) {
    SetStatus(Status::Failed);
    return;
  }
  resolved_ = std::move(resolved);
  std::shared_ptr<VideoRenderer> video;
  std::vector<std::shared_ptr<AudioRenderer>> audio;
  for (const Branch& branch : resolved_.branches) {
    if (!video && branch.kind == RendererKind::Video)
      video = std::static_pointer_cast<VideoRenderer>(branch.renderer);
    if (branch.kind == RendererKind::Audio)
      audio.push_back(std::static_pointer_cast<AudioRenderer>(branch.renderer));
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    videoRenderer_ = std::move(video);
    audioRenderers_ = std::move(audio);
    durationLimit_ = resolved_.duration;
  }

  if (resolved_.empty()) {  // nothing to decode: ready at once
    SetStatus(Status::Ready);
    PostTopologyReady();
    if (pending_.action == Pending::Action::Start) StartPipeline(pending_.position);
    return;
  }
  BuildPipeline(Status::Resolving);
}

// A pipeline for the resolved topology; OnPipelineReady follows.
HRESULT MediaSession::BuildPipeline(Status building) {
  SetStatus(building);
  auto pipeline = std::make_shared<SessionPipeline>(
      resolved_.uri, resolved_.branches, resolved_.chained,
      [this](std::function<void()> task) { PostTask(std::move(task)); }, this);
  HRESULT hr = pipeline->Build();
  if (FAILED(hr)) {
    SetStatus(Status::Failed);
    PostEvent(MEError, hr);
    return hr;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  pipeline_ = std::move(pipeline);
  return S_OK;
}

// Stopped: the pipeline goes, and with it its threads and descriptors; the
// topology and its renderers stay (the video renderer keeps its last
// frame). The next start builds the pipeline again, from the beginning.
void MediaSession::ParkPipeline() {
  std::shared_ptr<SessionPipeline> pipeline;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    pipeline.swap(pipeline_);
    SetTransport_locked(Transport::Stopped);
    lastPosition_ = 0;
    pausedAt_ = 0;
  }
  presentationBeforeStart_.reset();
  if (pipeline) pipeline->Teardown();
  SetStatus(Status::Parked);
  SetPending({});
}

// The pipeline already plays the new presentation's streams on the
// renderers it has; the subscriber's topology says which streams it wants.
void MediaSession::AdoptPresentationTopology(ComPtr<IMFTopology> topology) {
  awaitingPresentation_ = false;
  ResolvedTopology resolved;
  HRESULT hr = ReadTopology(topology.get(), &resolved, false);
  PostEvent(MESessionTopologySet, hr, topology.get());
  if (FAILED(hr)) return;
  // Stopped since: the pipeline made again starts from the first presentation.
  if (pipeline_) pipeline_->AdoptBranches(resolved.branches);
  for (auto& activation : resolved.activations) resolved_.activations.push_back(std::move(activation));
  current_ = std::move(topology);
  PostTopologyReady();
}

void MediaSession::ExpectPresentationTopology() {
  PostTask([this] { awaitingPresentation_ = true; });
}

void MediaSession::OnPipelineNewPresentation(std::vector<StreamInfo> streams) {
  {
    // Found while the first presentation was being readied: told once it
    // has started, as a presentation reached while playing.
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (transport_ == Transport::Stopped) {
      presentationBeforeStart_ = std::move(streams);
      return;
    }
  }
  auto info = std::make_shared<SourceInfo>();
  info->uri = resolved_.uri;
  info->streams = std::move(streams);
  std::vector<ComPtr<IMFStreamDescriptor>> descriptors;
  ComPtr<IMFPresentationDescriptor> pd;
  HRESULT hr = CreateStreamDescriptors(info, &descriptors);
  if (SUCCEEDED(hr)) hr = CreatePresentationDescriptor(*info, descriptors, pd.put());
  if (FAILED(hr)) {
    PostEvent(MEError, hr);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    durationLimit_ = 0;  // the new streams' length is not known
  }
  awaitingPresentation_ = true;
  PostEvent(MENewPresentation, S_OK, pd.get());
}

void MediaSession::ReleaseTopologies(bool shutdownRenderers) {
  std::shared_ptr<SessionPipeline> pipeline;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    pipeline.swap(pipeline_);
    videoRenderer_.reset();
    audioRenderers_.clear();
    SetTransport_locked(Transport::Stopped);
    lastPosition_ = 0;
    durationLimit_ = 0;
  }
  if (pipeline) pipeline->Teardown();
  if (shutdownRenderers)
    for (auto& activation : resolved_.activations) activation->ShutdownObject();
  resolved_ = ResolvedTopology();
  current_.reset();
  SetStatus(Status::None);
  SetPending({});
  awaitingPresentation_ = false;
  presentationBeforeStart_.reset();
}

void MediaSession::DoClearTopologies() {
  ReleaseTopologies(false);
  queued_.clear();
  PostEvent(MESessionTopologiesCleared, S_OK);
}

void MediaSession::OnPipelineReady() {
  // Built again for a start: its topology was reported ready long ago.
  const bool rebuilt = status_ == Status::Rebuilding;
  SetStatus(Status::Ready);
  if (!rebuilt) PostTopologyReady();
  const Pending pending = pending_;
  SetPending({});
  switch (pending.action) {
    case Pending::Action::None:
      return;
    case Pending::Action::Park:
      ParkPipeline();
      return;
    case Pending::Action::Start:
      StartPipeline(pending.position);
      return;
    case Pending::Action::Seek:
      if (pipeline_) (void)pipeline_->SeekTo(*pending.position);  // paused: prerolls that frame
      return;
  }
}

void MediaSession::OnPipelineRejected(HRESULT hr) {
  SetStatus(Status::Failed);
  SetPending({});
  PostEvent(MEError, hr);
}

void MediaSession::OnPipelineError(HRESULT hr) {
  // The pipeline cannot go on: stop where it is, and say why.
  if (pipeline_) pipeline_->Pause();
  SetTransport(Transport::Stopped);
  PostEvent(MEError, hr);
}

void MediaSession::OnPipelineEnded() {
  if (status_ == Status::Resolving || status_ == Status::Rebuilding) {
    EndBeforeReady();
    return;
  }
  std::unique_lock<std::mutex> lock(stateMutex_);
  if (transport_ != Transport::Started) return;
  lock.unlock();
  EndPresentation();
}

// Every stream ended before the pipeline could show any of them: the
// topology plays as an empty one does, starting and ending at once.
void MediaSession::EndBeforeReady() {
  std::shared_ptr<SessionPipeline> pipeline;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    pipeline.swap(pipeline_);
    videoRenderer_.reset();
  }
  if (pipeline) pipeline->Teardown();
  OnPipelineReady();
}

// The end of every stream: the session stops, at 0, and the next queued
// topology (if any) takes over.
void MediaSession::EndPresentation() {
  if (queued_.empty()) {
    // The clock stops before the end is told: a subscriber that starts
    // again as soon as it hears of it never reads the old end as the new
    // start's position.
    std::lock_guard<std::mutex> lock(stateMutex_);
    SetTransport_locked(Transport::Stopped);
    lastPosition_ = 0;
  }
  PostEvent(MEEndOfPresentation, S_OK);
  faults::Pass(faults::Gate::EndAnnounced);
  if (!queued_.empty()) {
    ReleaseTopologies(false);
    SetPending({Pending::Action::Start, std::nullopt});  // from the beginning
    ResolveNext();
    return;
  }
  if (pipeline_) ParkPipeline();
  PostEvent(MESessionEnded, S_OK);
}

}  // namespace wp
