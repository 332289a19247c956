// The media session: resolves topologies into pipelines on its own thread,
// drives them, and reports everything it does as events. A stopped session
// keeps its topology but not its pipeline, and its thread only while it
// has work: the next start builds the pipeline again, from the beginning.
//
// The session layer. Owns the session, its presentation clock and volume
// service, the topology objects this platform makes (renderer activations,
// the video processor) and the reading of a topology into branches. Runs on
// the session's own thread (every request, in order, and everything its
// pipeline reports: PipelineListener) and, for the clock and services, on
// any thread under stateMutex_. Calls down into the pipeline layer
// (SessionPipeline), the source's descriptors, the runtime's event queues;
// up only through the events it queues. Its debug category is
// "windowplay-session" (log.h: one per layer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <glib.h>

#include "audio_renderer.h"
#include "comobject.h"
#include "comptr.h"
#include "session_pipeline.h"
#include "topology_reader.h"
#include "video_renderer.h"

namespace wp {

class MediaSession final : public ComObject<IMFMediaSession, IMFGetService>,
                           public PipelineListener {
 public:
  MediaSession();
  HRESULT Init();

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                       HRESULT hrStatus, const PROPVARIANT* pvValue) override;
  // IMFMediaSession
  HRESULT STDMETHODCALLTYPE SetTopology(DWORD dwSetTopologyFlags, IMFTopology* pTopology) override;
  HRESULT STDMETHODCALLTYPE ClearTopologies() override;
  HRESULT STDMETHODCALLTYPE Start(const GUID* pguidTimeFormat,
                                  const PROPVARIANT* pvarStartPosition) override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;
  HRESULT STDMETHODCALLTYPE GetClock(IMFClock** ppClock) override;
  // IMFGetService
  HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;

  // A new presentation announced from outside (the test facility): the next
  // topology set is for it, as if the source itself had moved on.
  void ExpectPresentationTopology();

  // For the presentation clock; any thread.
  MFTIME PresentationTime();
  MFCLOCK_STATE ClockState();

 protected:
  ~MediaSession() override;
  void* QueryExtra(REFIID riid) override;

 private:
  // Where the presentation is, as the clock and the controls see it.
  enum class Transport { Stopped, Started, Paused };
  // Where the current topology is. Resolving: its pipeline is built for the
  // first time. Parked: it was ready, and its pipeline is released until the
  // next start. Rebuilding: the pipeline is built again for that start.
  enum class Status { None, Resolving, Rebuilding, Ready, Parked, Failed };
  // What the session is to do once the pipeline it builds is ready: a start
  // that came while it was being built (at a position, or from where it
  // stands); a seek, for a start paused again before it was made (the
  // paused pipeline goes there and shows that frame); or, stopped while it
  // was being built again, releasing it.
  struct Pending {
    enum class Action { None, Start, Seek, Park };
    Action action = Action::None;
    std::optional<MFTIME> position;  // Start and Seek: where to
  };

  // PipelineListener: session thread.
  void OnPipelineReady() override;
  void OnPipelineRejected(HRESULT hr) override;
  void OnPipelineEnded() override;
  void OnPipelineError(HRESULT hr) override;
  void OnPipelineNewPresentation(std::vector<StreamInfo> streams) override;

  // Queues work for the session's thread, starting it if it has parked;
  // false once shut down (or when no thread can be made).
  bool PostTask(std::function<void()> task);
  // PostTask for Start, Pause and Stop: S_OK once queued.
  HRESULT PostTransport(std::function<void()> request);
  // Whether the thread may end while it has nothing to do; session thread.
  bool MayPark();
  // S_OK, or why a call cannot be queued now.
  HRESULT CheckUsable();
  void ThreadMain();

  // Session thread.
  void DoSetTopology(DWORD flags, ComPtr<IMFTopology> topology);
  void AdoptPresentationTopology(ComPtr<IMFTopology> topology);
  void DoClearTopologies();
  // `position`: where to seek first; none to go on from where it stands.
  void DoStart(std::optional<MFTIME> position);
  void DoPause();
  void DoStop();
  void DoClose();
  void ResolveNext();
  HRESULT BuildPipeline(Status building);
  void ParkPipeline();
  void StartPipeline(std::optional<MFTIME> position);
  // Waits, at most `bound`, for the next transport request; true if it is
  // a pause.
  bool PauseFollows(std::chrono::milliseconds bound);
  void EndPresentation();
  void EndBeforeReady();
  void ReleaseTopologies(bool shutdownRenderers);
  // The one place each state changes, logged. Session thread; the transport
  // under stateMutex_.
  void SetStatus(Status status);
  void SetTransport(Transport transport);
  void SetTransport_locked(Transport transport);
  void SetPending(Pending pending);
  static const char* NameOf(Status status);
  static const char* NameOf(Transport transport);
  static const char* NameOf(Pending::Action action);
  void PostEvent(MediaEventType type, HRESULT status, IUnknown* value = nullptr);
  void PostTopologyReady();
  static bool PipelinePosition(SessionPipeline& pipeline, MFTIME* position);

  ComPtr<IMFMediaEventQueue> events_;

  // The command queue.
  std::mutex queueMutex_;
  std::condition_variable queueCond_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;    // the thread is to end
  bool shutdown_ = false;    // Shutdown was called
  bool closed_ = false;      // Close was called
  bool threadRunning_ = false;  // thread_ runs ThreadMain; once parked it is detached
  std::thread thread_;

  // Owned by the session thread.
  ComPtr<IMFTopology> current_;
  std::deque<ComPtr<IMFTopology>> queued_;
  ResolvedTopology resolved_;
  Status status_ = Status::None;
  Pending pending_;
  bool awaitingPresentation_ = false;  // the next topology is for a new presentation
  // A later chain's streams, found before the first start: told after it.
  std::optional<std::vector<StreamInfo>> presentationBeforeStart_;
  // Pauses accepted and not yet carried out: a seek with one behind it
  // leaves the pipeline paused, showing the frame at the new position.
  std::atomic<int> pausesQueued_{0};
  // Transport requests accepted and not yet begun.
  std::atomic<int> transportsQueued_{0};

  // Read by other threads (clock, services); written on the session thread.
  std::mutex stateMutex_;
  Transport transport_ = Transport::Stopped;
  std::shared_ptr<SessionPipeline> pipeline_;
  std::shared_ptr<VideoRenderer> videoRenderer_;
  std::vector<std::shared_ptr<AudioRenderer>> audioRenderers_;
  MFTIME pausedAt_ = 0;
  MFTIME lastPosition_ = 0;     // the last position reported while started
  MFTIME durationLimit_ = 0;    // the presentation's duration, 0 when not known
  gint64 lastPositionAt_ = 0;   // when it was read (monotonic microseconds)
};

HRESULT CreatePresentationClock(MediaSession* session, IMFClock** clock);
// The volume service of a topology with these renderers; MF_E_UNSUPPORTED_SERVICE
// for one without sound.
HRESULT CreateSessionVolume(std::vector<std::shared_ptr<AudioRenderer>> renderers,
                            IMFSimpleAudioVolume** volume);

}  // namespace wp
