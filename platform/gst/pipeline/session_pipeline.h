// The GStreamer pipeline behind one resolved topology: decodes exactly the
// topology's streams and feeds each to its renderer. Built and driven in
// session_pipeline.cpp; its bus messages, and what it tells its listener of
// them, in pipeline_bus.cpp; its stream selection in pipeline_selection.cpp,
// its decoder's pads in pipeline_pads.cpp.
//
// The pipeline layer. Owns the GStreamer pipeline a session plays, the
// decoders it places itself, and the watches it keeps while it opens
// (opening_watch, pipeline_queues, stuck_preroll). GStreamer's streaming,
// bus and clock threads run in it: they touch only Shared (under its
// mutex) and hand everything else to the session's thread through Post,
// where the pipeline acts and tells its one listener (PipelineListener).
// Calls down into source (stream model, decodability, error codes, the
// teardown of a pipeline) and render (the renderers' sinks); never up:
// the session is known only as the listener. Its debug category is
// "windowplay-pipeline" (log.h: one per layer).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "branch.h"
#include "mf_runtime.h"
#include "opening_watch.h"
#include "pipeline_queues.h"
#include "renderer.h"
#include "source.h"

namespace wp {

// What the pipeline reports; always delivered on the session's thread.
class PipelineListener {
 public:
  virtual void OnPipelineReady() = 0;
  // A stream could not be decoded or rendered, or the pipeline failed
  // before it was ready.
  virtual void OnPipelineRejected(HRESULT hr) = 0;
  // The end of every stream; before OnPipelineReady when they all ended
  // before anything could be shown.
  virtual void OnPipelineEnded() = 0;
  virtual void OnPipelineError(HRESULT hr) = 0;
  // The source's streams were replaced mid-play (a chained file); the
  // decoder already plays the new streams of the kinds it had.
  virtual void OnPipelineNewPresentation(std::vector<StreamInfo> streams) = 0;

 protected:
  ~PipelineListener() = default;
};

class SessionPipeline : public std::enable_shared_from_this<SessionPipeline> {
 public:
  // Runs a task on the session's thread, in order with everything else.
  using Post = std::function<void(std::function<void()>)>;

  // `chained`: the container may replace its streams mid-play (Ogg). Such
  // sources are decoded by decodebin, which follows a chain where
  // decodebin3 stalls; the others by decodebin3 with stream selection.
  SessionPipeline(std::string uri, std::vector<Branch> branches, bool chained, Post post,
                  PipelineListener* listener);
  ~SessionPipeline();
  SessionPipeline(const SessionPipeline&) = delete;
  SessionPipeline& operator=(const SessionPipeline&) = delete;

  // Session thread only. Builds the pipeline and prerolls it; readiness
  // or rejection is reported to the listener. A pipeline that has had no
  // data for kOpeningStallBound and is still not ready is rejected with
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT), or ended if its streams have.
  HRESULT Build();
  HRESULT Play();
  HRESULT Pause();
  // Waits, up to `bound`, until a state change in progress has completed:
  // after Pause, until every sink has prerolled. A change that no sink
  // will complete is completed from where the pipeline stands.
  void AwaitStateChange(std::chrono::milliseconds bound);
  // Flushing, accurate seek; keeps the current playing or paused state.
  HRESULT SeekTo(MFTIME position);
  // Stops the pipeline and releases it; the renderers are detached.
  void Teardown();
  // Takes the branches of a topology set for a new presentation onto the
  // existing renderers, kind by kind, and selects their streams. A stream of
  // a kind the pipeline has no renderer for is not played.
  void AdoptBranches(const std::vector<Branch>& branches);

  // Any thread.
  bool QueryPosition(MFTIME* position);
  // The position by the pipeline's clock (session_pipeline_clock.cpp): it
  // runs on while a sink waits for its device, where the position query
  // stops at the last sample the sink took. False in READY or NULL.
  bool ClockPosition(MFTIME* position);
  bool ready() const { return ready_.load(); }

 private:
  struct Shared;  // what GStreamer's threads see

  // The bus (pipeline_bus.cpp): read on the thread that posts each message.
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer data);
  // The decoder's streams, selected before it picks its own (pipeline_selection.cpp).
  static void OnStreamCollection(Shared& shared, GstMessage* message);
  static void OnPadAdded(GstElement* element, GstPad* pad, gpointer data);
  static void OnPadRemoved(GstElement* element, GstPad* pad, gpointer data);
  static void OnNoMorePads(GstElement* element, gpointer data);
  static gboolean OnAutoplugContinue(GstElement* bin, GstPad* pad, GstCaps* caps, gpointer data);
  void HandleNoMorePads();               // session thread
  void AnnounceArrived();                // session thread: a later chain's streams
  void RemoveSink(GstElement* sink);     // session thread
  static void OnElementAdded(GstBin* bin, GstBin* sub, GstElement* element, gpointer data);

  void HandleMessage(GstMessage* message);  // session thread: the bus's other messages
  void CheckReady();
  void HandleOpeningExpired(OpeningWatch::Verdict verdict);  // session thread
  // Session thread: reports the pipeline rejected, once, and logs why.
  void Reject(HRESULT hr, const char* why);

  const std::string uri_;
  std::vector<Branch> branches_;
  const bool chained_;
  const MFTIME origin_;  // of the first branch's source: the presentation's 0
  Post post_;
  PipelineListener* listener_;
  std::shared_ptr<Shared> shared_;
  GstElement* pipeline_ = nullptr;
  std::mutex pipelineMutex_;  // guards pipeline_ against readers on other threads
  std::unique_ptr<OpeningWatch> watch_;  // until ready
  std::unique_ptr<OpeningQueues> queues_;  // until ready
  bool asyncDone_ = false;
  bool rejected_ = false;
  // A later chain's pads all came before the first chain was ready (a short
  // first chain, or slow sinks): announced once it is.
  bool arrivedBeforeReady_ = false;
  std::atomic<bool> ready_{false};
  std::atomic<MFTIME> seekBase_{0};  // the position at running time 0: where the last seek went
};

// How long a pipeline that is not ready yet may go without data from its
// source: a server gone silent, a file cut short or still being written.
constexpr std::chrono::milliseconds kOpeningStallBound{10000};


}  // namespace wp
