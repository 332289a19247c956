#include "session.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "descriptors.h"
#include "events.h"
#include "faults.h"
#include "private_iids.h"
#include "runtime.h"

namespace wp {
namespace {

// Without a pipeline nothing but the caller's requests can come: the
// session's thread ends after this long without one, and the next starts it.
constexpr auto kParkAfter = std::chrono::seconds(1);

}  // namespace

namespace {
// How long a pause waits for the sinks to hold their frames before it is
// reported all the same (a stalled source never delivers one).
constexpr std::chrono::milliseconds kPauseSettleBound{1000};
}  // namespace

MediaSession::MediaSession() = default;

MediaSession::~MediaSession() { Shutdown(); }

HRESULT MediaSession::Init() {
  // The thread starts with the first request.
  return MFCreateEventQueue(events_.put());
}

void* MediaSession::QueryExtra(REFIID riid) {
  return riid == IID_WpMediaSession ? this : nullptr;
}

// ---- The session's thread ---------------------------------------------------

bool MediaSession::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return false;
    if (!threadRunning_) {  // never started, or parked (and detached)
      try {
        thread_ = std::thread([this] { ThreadMain(); });
      } catch (const std::system_error&) {
        return false;
      }
      threadRunning_ = true;
    }
    tasks_.push_back(std::move(task));
  }
  queueCond_.notify_one();
  return true;
}

bool MediaSession::MayPark() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return !pipeline_ && !startPending_;
}

void MediaSession::ThreadMain() {
  for (;;) {
    // Only tasks change it, so it holds while the thread waits.
    const bool mayPark = MayPark();
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      auto ready = [&] { return stopping_ || !tasks_.empty(); };
      if (mayPark && !queueCond_.wait_for(lock, kParkAfter, ready)) {
        // Detached, so that nobody need join it: nothing of the session is
        // touched on this thread once the lock is let go.
        thread_.detach();
        threadRunning_ = false;
        return;
      }
      queueCond_.wait(lock, ready);
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

HRESULT MediaSession::CheckUsable() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (shutdown_) return MF_E_SHUTDOWN;
  if (closed_) return MF_E_INVALIDREQUEST;
  return S_OK;
}

void MediaSession::PostEvent(MediaEventType type, HRESULT status, IUnknown* value) {
  ComPtr<IMFMediaEvent> event;
  if (SUCCEEDED(CreateMediaEventWithObject(type, status, value, &event)))
    events_->QueueEvent(event.get());
}

void MediaSession::PostTopologyReady() {
  ComPtr<IMFMediaEvent> event;
  if (FAILED(CreateMediaEventWithObject(MESessionTopologyStatus, S_OK, current_.get(), &event)))
    return;
  event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY);
  events_->QueueEvent(event.get());
}

void MediaSession::SetTransport(Transport transport) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  transport_ = transport;
}

// ---- Topologies -------------------------------------------------------------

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
    status_ = Status::Failed;
    return;
  }
  resolved_ = std::move(resolved);
  std::shared_ptr<VideoRenderer> video;
  for (const BranchSpec& branch : resolved_.branches)
    if (!video && branch.kind == RendererKind::Video)
      video = std::static_pointer_cast<VideoRenderer>(branch.renderer);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    videoRenderer_ = std::move(video);
    durationLimit_ = resolved_.duration;
  }

  if (resolved_.empty()) {  // nothing to decode: ready at once
    status_ = Status::Ready;
    PostTopologyReady();
    if (startPending_) StartPipeline(pendingSeek_, pendingPosition_);
    return;
  }
  BuildPipeline();
}

// A pipeline for the resolved topology; OnPipelineReady follows.
HRESULT MediaSession::BuildPipeline() {
  status_ = Status::Resolving;
  auto pipeline = std::make_shared<SessionPipeline>(
      resolved_.uri, resolved_.branches, resolved_.chained,
      [this](std::function<void()> task) { PostTask(std::move(task)); }, this);
  HRESULT hr = pipeline->Build();
  if (FAILED(hr)) {
    status_ = Status::Failed;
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
    transport_ = Transport::Stopped;
    lastPosition_ = 0;
    pausedAt_ = 0;
  }
  if (pipeline) pipeline->Teardown();
  status_ = Status::Parked;
  startPending_ = false;
  rebuilding_ = false;
  parkWhenReady_ = false;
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
    transport_ = Transport::Stopped;
    lastPosition_ = 0;
    durationLimit_ = 0;
  }
  if (pipeline) pipeline->Teardown();
  if (shutdownRenderers)
    for (auto& activation : resolved_.activations) activation->ShutdownObject();
  resolved_ = ResolvedTopology();
  current_.reset();
  status_ = Status::None;
  startPending_ = false;
  rebuilding_ = false;
  parkWhenReady_ = false;
  awaitingPresentation_ = false;
}

void MediaSession::DoClearTopologies() {
  ReleaseTopologies(false);
  queued_.clear();
  PostEvent(MESessionTopologiesCleared, S_OK);
}

void MediaSession::OnPipelineReady() {
  status_ = Status::Ready;
  // Built again for a start: its topology was reported ready long ago.
  if (!std::exchange(rebuilding_, false)) PostTopologyReady();
  if (std::exchange(parkWhenReady_, false)) {
    ParkPipeline();
    return;
  }
  if (startPending_) StartPipeline(pendingSeek_, pendingPosition_);
}

void MediaSession::OnPipelineRejected(HRESULT hr) {
  status_ = Status::Failed;
  startPending_ = false;
  rebuilding_ = false;
  parkWhenReady_ = false;
  PostEvent(MEError, hr);
}

void MediaSession::OnPipelineError(HRESULT hr) {
  // The pipeline cannot go on: stop where it is, and say why.
  if (pipeline_) pipeline_->Pause();
  SetTransport(Transport::Stopped);
  PostEvent(MEError, hr);
}

void MediaSession::OnPipelineEnded() {
  if (status_ == Status::Resolving) {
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
  PostEvent(MEEndOfPresentation, S_OK);
  if (!queued_.empty()) {
    ReleaseTopologies(false);
    startPending_ = true;
    pendingSeek_ = false;
    ResolveNext();
    return;
  }
  if (pipeline_) {
    ParkPipeline();
  } else {
    std::lock_guard<std::mutex> lock(stateMutex_);
    transport_ = Transport::Stopped;
    lastPosition_ = 0;
  }
  PostEvent(MESessionEnded, S_OK);
}

// ---- Transport --------------------------------------------------------------

void MediaSession::StartPipeline(bool seek, MFTIME position) {
  startPending_ = false;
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
  if (seek) hr = pipeline_->SeekTo(position);
  if (SUCCEEDED(hr)) hr = pipeline_->Play();
  if (SUCCEEDED(hr)) {
    lock.lock();
    transport_ = Transport::Started;
    if (seek || from == Transport::Stopped) lastPosition_ = seek ? position : 0;
    if (from == Transport::Paused && !seek) lastPosition_ = pausedAt_;
    lastPositionAt_ = g_get_monotonic_time();
    lock.unlock();
  }
  PostEvent(MESessionStarted, hr);
}

void MediaSession::DoStart(bool seek, MFTIME position) {
  switch (status_) {
    case Status::None:
    case Status::Failed:
      PostEvent(MESessionStarted, MF_E_INVALIDREQUEST);
      return;
    case Status::Resolving:
      parkWhenReady_ = false;
      startPending_ = true;  // started as soon as the topology is ready
      pendingSeek_ = seek;
      pendingPosition_ = position;
      return;
    case Status::Ready:
      StartPipeline(seek, position);
      return;
    case Status::Parked:
      startPending_ = true;
      pendingSeek_ = seek;
      pendingPosition_ = position;
      rebuilding_ = true;
      if (FAILED(BuildPipeline())) {
        startPending_ = false;
        rebuilding_ = false;
      }
      return;
  }
}

void MediaSession::DoPause() {
  std::unique_lock<std::mutex> lock(stateMutex_);
  Transport transport = transport_;
  lock.unlock();
  if (startPending_) {
    startPending_ = false;
    SetTransport(Transport::Paused);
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
    if (SUCCEEDED(hr)) pipeline_->AwaitPreroll(kPauseSettleBound);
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
  if (pipeline_ && rebuilding_) {
    startPending_ = false;
    parkWhenReady_ = true;
    SetTransport(Transport::Stopped);
    PostEvent(MESessionStopped, S_OK);
    return;
  }
  startPending_ = false;
  std::unique_lock<std::mutex> lock(stateMutex_);
  Transport transport = transport_;
  transport_ = Transport::Stopped;
  lastPosition_ = 0;
  lock.unlock();
  HRESULT hr = S_OK;
  if (transport != Transport::Stopped && pipeline_) {
    hr = pipeline_->Pause();
    if (SUCCEEDED(hr)) hr = pipeline_->SeekTo(0);
  }
  PostEvent(MESessionStopped, hr);
}

void MediaSession::DoClose() {
  ReleaseTopologies(true);
  for (auto& topology : queued_) (void)topology;
  queued_.clear();
  if (!faults::CloseNeverAnswers()) PostEvent(MESessionClosed, S_OK);
}

// ---- The COM surface --------------------------------------------------------

HRESULT MediaSession::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
  if (!ppEvent) return E_POINTER;
  *ppEvent = nullptr;
  return events_->GetEvent(dwFlags, ppEvent);
}

HRESULT MediaSession::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
  return events_->BeginGetEvent(pCallback, punkState);
}

HRESULT MediaSession::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
  return events_->EndGetEvent(pResult, ppEvent);
}

HRESULT MediaSession::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                 const PROPVARIANT* pvValue) {
  return events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT MediaSession::SetTopology(DWORD dwSetTopologyFlags, IMFTopology* pTopology) {
  if (!pTopology) return E_POINTER;
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  hr = faults::Check(faults::Op::SetTopology);
  if (FAILED(hr)) return hr;
  auto topology = ComPtr<IMFTopology>::Retain(pTopology);
  auto task = [this, dwSetTopologyFlags, t = std::make_shared<ComPtr<IMFTopology>>(
                                             std::move(topology))]() mutable {
    faults::Pass(faults::Gate::TopologyResolution);
    DoSetTopology(dwSetTopologyFlags, std::move(*t));
  };
  if (!PostTask(std::move(task))) return MF_E_SHUTDOWN;
  faults::Pass(faults::Gate::SetTopologyReturn);
  return S_OK;
}

HRESULT MediaSession::ClearTopologies() {
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return PostTask([this] { DoClearTopologies(); }) ? S_OK : MF_E_SHUTDOWN;
}

HRESULT MediaSession::Start(const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) {
  if (!pvarStartPosition) return E_POINTER;
  if (pguidTimeFormat && *pguidTimeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
  bool seek = false;
  MFTIME position = 0;
  if (pvarStartPosition->vt == VT_I8) {
    seek = true;
    position = pvarStartPosition->hVal.QuadPart;
    if (position < 0) return E_INVALIDARG;
  } else if (pvarStartPosition->vt != VT_EMPTY) {
    return E_INVALIDARG;
  }
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return PostTask([this, seek, position] { DoStart(seek, position); }) ? S_OK : MF_E_SHUTDOWN;
}

HRESULT MediaSession::Pause() {
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return PostTask([this] { DoPause(); }) ? S_OK : MF_E_SHUTDOWN;
}

HRESULT MediaSession::Stop() {
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return PostTask([this] { DoStop(); }) ? S_OK : MF_E_SHUTDOWN;
}

HRESULT MediaSession::Close() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    if (closed_) return MF_E_INVALIDREQUEST;
    closed_ = true;
  }
  return PostTask([this] { DoClose(); }) ? S_OK : MF_E_SHUTDOWN;
}

HRESULT MediaSession::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    shutdown_ = true;
    stopping_ = true;
  }
  queueCond_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // never joins itself; nothing below runs on it again
    } else {
      thread_.join();
    }
  }
  // The thread has ended: what it owned is ours to release.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    dropped.swap(tasks_);
  }
  dropped.clear();
  ReleaseTopologies(true);
  queued_.clear();
  if (events_) events_->Shutdown();  // drops the subscriber: no cycle survives
  return S_OK;
}

HRESULT MediaSession::GetClock(IMFClock** ppClock) {
  if (!ppClock) return E_POINTER;
  *ppClock = nullptr;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
  }
  return CreatePresentationClock(this, ppClock);
}

HRESULT MediaSession::GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
  }
  if (guidService != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
  std::shared_ptr<VideoRenderer> renderer;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    renderer = videoRenderer_;
  }
  if (!renderer) return MF_E_UNSUPPORTED_SERVICE;
  ComPtr<IMFVideoDisplayControl> control;
  HRESULT hr = renderer->GetDisplayControl(control.put());
  if (FAILED(hr)) return hr;
  return control->QueryInterface(riid, ppvObject);
}

// ---- Clock ------------------------------------------------------------------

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

HRESULT MFCreateMediaSession(IMFAttributes* /*pConfiguration*/, IMFMediaSession** ppMediaSession) {
  if (!ppMediaSession) return E_POINTER;
  *ppMediaSession = nullptr;
  HRESULT hr = wp::faults::Check(wp::faults::Op::CreateSession);
  if (FAILED(hr)) return hr;
  if (!wp::IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
  auto* session = new (std::nothrow) wp::MediaSession();
  if (!session) return E_OUTOFMEMORY;
  hr = session->Init();
  if (FAILED(hr)) {
    session->Release();
    return hr;
  }
  *ppMediaSession = session;
  return S_OK;
}

HRESULT MFGetService(IUnknown* punkObject, REFGUID guidService, REFIID riid, LPVOID* ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (!punkObject) return E_POINTER;
  wp::ComPtr<IMFGetService> service;
  HRESULT hr = punkObject->QueryInterface(IID_IMFGetService, service.put_void());
  if (FAILED(hr)) return MF_E_UNSUPPORTED_SERVICE;
  return service->GetService(guidService, riid, ppvObject);
}

namespace wp::faults {
HRESULT PostSessionEvent(IMFMediaSession* session, MediaEventType type, HRESULT status,
                         const PROPVARIANT* value) {
  auto* own = AsOwn<MediaSession>(session, IID_WpMediaSession);
  if (!own) return E_INVALIDARG;
  // Ordered before the event: the subscriber's answer comes after it.
  if (type == MENewPresentation && SUCCEEDED(status)) own->ExpectPresentationTopology();
  return own->QueueEvent(type, GUID_NULL, status, value);
}
}  // namespace wp::faults
