/*
 * Runs a media session's requests one at a time on a thread of its own. The public calls check
 * their arguments and the session's state on the caller's thread, then queue a task through
 * PostTask, so S_OK means queued, not done. ThreadMain takes the tasks in order, and events go
 * into a queue that the caller reads with GetEvent or BeginGetEvent. queueMutex_ guards the task
 * queue and the closed, shutdown and stopping flags, while stateMutex_ guards what other threads
 * read, such as the transport and the renderers. Shutdown ends the thread first and only then
 * releases what its tasks worked on.
 */
#include "log.h"
#include "session.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "descriptors.h"
#include "events.h"
#include "mf_session.h"
#include "fault_points.h"
#include "glib_messages.h"
#include "private_iids.h"
#include "runtime.h"

namespace wp {
namespace {

// Without a pipeline nothing but the caller's requests can come: the
// session's thread ends after this long without one, and the next starts it.
constexpr auto kParkAfter = std::chrono::seconds(1);

}  // namespace

MediaSession::MediaSession() = default;

// Tasks capture a bare this, so the thread has to end and the queue be emptied before the members
// go. After an explicit Shutdown this call finds shutdown_ set and does nothing.
MediaSession::~MediaSession() { Shutdown(); }

HRESULT MediaSession::Init() {
  // The thread starts with the first request.
  return MFCreateEventQueue(events_.put());
}

// The void pointer is a MediaSession*, so whoever asks for the private IID must cast it back to
// exactly that type.
void* MediaSession::QueryExtra(REFIID riid) {
  return riid == IID_WpMediaSession ? this : nullptr;
}

// ---- The session's thread ---------------------------------------------------

bool MediaSession::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return false;
    // Starting under queueMutex_ keeps the new thread from reaching the queue until thread_ is
    // assigned and the task is in it. A parked thread was detached, so thread_ is free to be
    // assigned again.
    if (!threadRunning_) {  // never started, or parked (and detached)
      try {
        thread_ = std::thread([this] { ThreadMain(); });
      } catch (const std::system_error&) {
        return false;
      }
      // Set only once the thread exists: after a failed start it stays false, and the next request
      // tries again.
      threadRunning_ = true;
    }
    tasks_.push_back(std::move(task));
  }
  queueCond_.notify_one();
  return true;
}

bool MediaSession::MayPark() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return !pipeline_ && pending_.action != Pending::Action::Start;
}

void MediaSession::ThreadMain() {
  SetLibraryThread(true);
  for (;;) {
    // Only tasks change it, so it holds while the thread waits.
    const bool mayPark = MayPark();
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      auto ready = [&] { return stopping_ || !tasks_.empty(); };
      // False means the time ran out with no task and no stop. The predicate is checked under the
      // lock, so a request comes either before this decision and is run, or after it and finds
      // threadRunning_ false.
      if (mayPark && !queueCond_.wait_for(lock, kParkAfter, ready)) {
        // Detached, so that nobody need join it: nothing of the session is
        // touched on this thread once the lock is let go.
        thread_.detach();
        threadRunning_ = false;
        return;
      }
      queueCond_.wait(lock, ready);
      // Stopping wins over tasks still queued; Shutdown drops those without running them.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without queueMutex_, so callers can go on posting meanwhile and the task can post others
    // itself.
    task();
  }
}

// Shutdown is reported ahead of closed. The answer holds only for the moment of the check, since
// the lock is released before the caller posts; PostTask looks at stopping_ again.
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
  // Set before queueing, as a subscriber may receive the event at once.
  event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY);
  events_->QueueEvent(event.get());
}

void MediaSession::SetTransport(Transport transport) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  SetTransport_locked(transport);
}

const char* MediaSession::NameOf(Status status) {
  switch (status) {
    case Status::None: return "none";
    case Status::Resolving: return "resolving";
    case Status::Rebuilding: return "rebuilding";
    case Status::Ready: return "ready";
    case Status::Parked: return "parked";
    case Status::Failed: return "failed";
  }
  return "?";
}

const char* MediaSession::NameOf(Transport transport) {
  switch (transport) {
    case Transport::Stopped: return "stopped";
    case Transport::Started: return "started";
    case Transport::Paused: return "paused";
  }
  return "?";
}

const char* MediaSession::NameOf(Pending::Action action) {
  switch (action) {
    case Pending::Action::None: return "nothing pending";
    case Pending::Action::Start: return "start pending";
    case Pending::Action::Seek: return "seek pending";
    case Pending::Action::Park: return "park pending";
  }
  return "?";
}

void MediaSession::SetPending(Pending pending) {
  // The position is compared too, so a second seek to another place is logged. No position is
  // logged as -1, which Start never accepts from a caller.
  if (pending.action != pending_.action || pending.position != pending_.position)
    WP_LOG_DEBUG("session %p: %s -> %s at %lld", this, NameOf(pending_.action),
                  NameOf(pending.action), static_cast<long long>(pending.position.value_or(-1)));
  pending_ = pending;
}

void MediaSession::SetStatus(Status status) {
  if (status != status_)
    WP_LOG_DEBUG("session %p: %s -> %s", this, NameOf(status_), NameOf(status));
  status_ = status;
}

// The caller holds stateMutex_. It is not recursive, so code that already has it must call this
// and not SetTransport.
void MediaSession::SetTransport_locked(Transport transport) {
  if (transport != transport_)
    WP_LOG_DEBUG("session %p: %s -> %s", this, NameOf(transport_),
                  NameOf(transport));
  transport_ = transport;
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
  // std::function needs a callable it can copy; through the shared pointer the copies share one
  // reference to the topology, which the task then moves out.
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
  // Left empty for VT_EMPTY, so DoStart can tell "no position given" from 0. Units are 100 ns: a
  // VT_I8 of 25000000 is 2.5 seconds. The value is copied because the caller's PROPVARIANT may be
  // gone when the task runs.
  std::optional<MFTIME> position;
  if (pvarStartPosition->vt == VT_I8) {
    position = pvarStartPosition->hVal.QuadPart;
    if (*position < 0) return E_INVALIDARG;
  } else if (pvarStartPosition->vt != VT_EMPTY) {
    return E_INVALIDARG;
  }
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return PostTransport([this, position] { DoStart(position); });
}

HRESULT MediaSession::Pause() {
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  // Counted before posting, since the thread may reach DoPause before PostTransport returns. A
  // refused request never runs, so its count is taken back here.
  pausesQueued_++;
  hr = PostTransport([this] { DoPause(); });
  if (FAILED(hr)) pausesQueued_--;
  return hr;
}

HRESULT MediaSession::Stop() {
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return PostTransport([this] { DoStop(); });
}

HRESULT MediaSession::PostTransport(std::function<void()> request) {
  transportsQueued_++;
  if (!PostTask([this, request = std::move(request)] {
        // Lowered before the request runs, so the request sees only those behind it: with Start,
        // Pause and Stop all waiting the count is 3, and DoStart sees 2.
        transportsQueued_--;
        request();
      })) {
    transportsQueued_--;
    return MF_E_SHUTDOWN;
  }
  faults::Pass(faults::Gate::TransportReturn);
  return S_OK;
}

HRESULT MediaSession::Close() {
  HRESULT hr = faults::Check(faults::Op::CloseSession);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    if (closed_) return MF_E_INVALIDREQUEST;
    // Tested and set under one lock, so of two simultaneous Close calls only one queues DoClose.
    closed_ = true;
  }
  return PostTask([this] { DoClose(); }) ? S_OK : MF_E_SHUTDOWN;
}

HRESULT MediaSession::Shutdown() {
  faults::Pass(faults::Gate::SessionShutdown);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    shutdown_ = true;
    stopping_ = true;
  }
  queueCond_.notify_all();
  // With stopping_ set, PostTask starts no thread and ThreadMain no longer parks, so thread_ can
  // be read without the lock. It is not joinable if it never started or has parked.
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
    // Swapped out so the tasks are destroyed outside queueMutex_: a dropped SetTopology task
    // releases its topology, and that code should not run under the lock.
    dropped.swap(tasks_);
  }
  dropped.clear();
  ReleaseTopologies(true);
  queued_.clear();
  // Null when Init failed and the session is released without an event queue.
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
  // The clock holds a reference to the session, so it keeps the session alive after the caller
  // lets go.
  return CreatePresentationClock(this, ppClock);
}

HRESULT MediaSession::GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
  }
  if (guidService == MR_POLICY_VOLUME_SERVICE) {
    std::vector<std::shared_ptr<AudioRenderer>> renderers;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      // Copied under the lock and used after it; the shared pointers keep the renderers alive if
      // the session replaces its list meanwhile.
      renderers = audioRenderers_;
    }
    ComPtr<IMFSimpleAudioVolume> volume;
    HRESULT hr = CreateSessionVolume(std::move(renderers), volume.put());
    if (FAILED(hr)) return hr;
    return volume->QueryInterface(riid, ppvObject);
  }
  if (guidService != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
  std::shared_ptr<VideoRenderer> renderer;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    renderer = videoRenderer_;
  }
  // Unlike the volume, which is created even from an empty list, the display control needs a
  // renderer to exist already.
  if (!renderer) return MF_E_UNSUPPORTED_SERVICE;
  ComPtr<IMFVideoDisplayControl> control;
  HRESULT hr = renderer->GetDisplayControl(control.put());
  if (FAILED(hr)) return hr;
  return control->QueryInterface(riid, ppvObject);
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
    // Release drops the only reference, and the destructor's Shutdown copes with the half-made
    // session.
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
  // An object without IMFGetService is reported as lacking the service, whatever error
  // QueryInterface gave.
  if (FAILED(hr)) return MF_E_UNSUPPORTED_SERVICE;
  return service->GetService(guidService, riid, ppvObject);
}
