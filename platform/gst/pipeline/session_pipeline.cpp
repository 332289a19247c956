#include "log.h"
#include "session_pipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fault_points.h"
#include "freed_memory.h"
#include "halt_streaming.h"
#include "pipeline_shared.h"
#include "stop_pipeline.h"
#include "stuck_preroll.h"

namespace wp {

SessionPipeline::SessionPipeline(std::string uri, std::vector<Branch> branches, bool chained,
                                 Post post, PipelineListener* listener)
    : uri_(std::move(uri)),
      branches_(std::move(branches)),
      chained_(chained),
      origin_(branches_.empty() ? 0 : branches_.front().origin),
      post_(std::move(post)),
      listener_(listener),
      shared_(std::make_shared<Shared>()) {}

SessionPipeline::~SessionPipeline() { Teardown(); }

HRESULT SessionPipeline::Build() {
  shared_->owner = weak_from_this();
  shared_->post = post_;

  GstElement* pipeline = gst_pipeline_new(nullptr);
  shared_->chained = chained_;
  // A local file goes straight from its source into decodebin3: through
  // uridecodebin3, GStreamer 1.22 crashes on some cut or damaged files
  // (truncated Matroska and MP4) in a streaming thread or while stopping.
  const bool local = !chained_ && g_str_has_prefix(uri_.c_str(), "file:");
  GstElement* decodebin = gst_element_factory_make(
      chained_ ? "uridecodebin" : local ? "decodebin3" : "uridecodebin3", nullptr);
  GstElement* source =
      local ? gst_element_make_from_uri(GST_URI_SRC, uri_.c_str(), nullptr, nullptr) : nullptr;
  if (!pipeline || !decodebin || (local && !source)) {
    for (GstElement* e : {pipeline, decodebin, source})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return E_FAIL;
  }
  if (local) {
    gst_bin_add_many(GST_BIN(pipeline), source, decodebin, nullptr);
    gst_element_link(source, decodebin);
  } else {
    g_object_set(decodebin, "uri", uri_.c_str(), nullptr);
    gst_bin_add(GST_BIN(pipeline), decodebin);
  }
  shared_->decodebin = decodebin;
  if (!chained_) StopBeforeOwnDecoders(decodebin);
  queues_ = std::make_unique<OpeningQueues>(decodebin, branches_.size());

  const bool picture = std::any_of(branches_.begin(), branches_.end(),
                                   [](const Branch& b) { return b.kind == RendererKind::Video; });
  for (const Branch& spec : branches_) {
    GstElement* sink = CreateBranchSink(spec.renderer.get(), spec.kind, picture);
    if (!sink) {
      gst_object_unref(pipeline);
      return MF_E_INVALIDMEDIATYPE;  // the renderer cannot take this stream at all
    }
    gst_bin_add(GST_BIN(pipeline), sink);
    Branch slot = spec;
    slot.sink = sink;
    shared_->slots.push_back(std::move(slot));
    auto& byKind = spec.kind == RendererKind::Audio ? shared_->audioRenderer : shared_->videoRenderer;
    if (!byKind) byKind = spec.renderer;
  }

  // The bus is read through its synchronous handler alone: stream selection
  // must be answered on the thread that posts the collection, and everything
  // else is handed to the session's thread in order.
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  auto* handlerRef = new std::shared_ptr<Shared>(shared_);
  gst_bus_set_sync_handler(bus, &SessionPipeline::OnBusMessage, handlerRef, [](gpointer p) {
    delete static_cast<std::shared_ptr<Shared>*>(p);
  });
  gst_object_unref(bus);

  auto* padRef = new std::shared_ptr<Shared>(shared_);
  g_signal_connect_data(decodebin, "pad-added", G_CALLBACK(&SessionPipeline::OnPadAdded), padRef,
                        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(p); },
                        GConnectFlags(0));
  if (chained_) {
    auto ref = [this] { return new std::shared_ptr<Shared>(shared_); };
    auto drop = [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(p); };
    g_signal_connect_data(decodebin, "pad-removed", G_CALLBACK(&SessionPipeline::OnPadRemoved),
                          ref(), drop, GConnectFlags(0));
    g_signal_connect_data(decodebin, "no-more-pads", G_CALLBACK(&SessionPipeline::OnNoMorePads),
                          ref(), drop, GConnectFlags(0));
    g_signal_connect_data(decodebin, "autoplug-continue",
                          G_CALLBACK(&SessionPipeline::OnAutoplugContinue), ref(), drop,
                          GConnectFlags(0));
  }
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&SessionPipeline::OnElementAdded),
                   nullptr);

  // The watch calls back on the clock's thread; the verdict is acted on in
  // order with everything else.
  std::weak_ptr<SessionPipeline> watched = weak_from_this();
  watch_ = std::make_unique<OpeningWatch>(
      kOpeningStallBound, [watched, post = post_](OpeningWatch::Verdict verdict) {
        post([watched, verdict] {
          if (auto self = watched.lock()) self->HandleOpeningExpired(verdict);
        });
      });
  watch_->Start(pipeline);

  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    pipeline_ = pipeline;
  }
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // The reason is normally an error message already queued; this only
    // makes sure the failure is reported at all.
    std::weak_ptr<SessionPipeline> owner = weak_from_this();
    post_([owner] {
      auto self = owner.lock();
      if (!self || self->rejected_ || self->ready_) return;
      self->Reject(E_FAIL, "the pipeline would not pause");
    });
  }
  return S_OK;
}

void SessionPipeline::Teardown() {
  // Before the session that it posts to can go.
  if (watch_) watch_->Stop();
  if (queues_) queues_->Release();
  GstElement* pipeline;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    pipeline = pipeline_;
    pipeline_ = nullptr;
  }
  if (!pipeline) return;
  HaltStreaming(pipeline);
  StopPipeline(pipeline);
  if (!chained_) ReleaseDecoderCaps(shared_->decodebin);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  ready_ = false;
  for (const Branch& spec : branches_)
    if (spec.renderer) spec.renderer->Detach();
  // Its frames are freed: given back, with what its renderers free next.
  GiveBackFreedMemory();
}

HRESULT SessionPipeline::Play() {
  if (!pipeline_) return MF_E_INVALIDREQUEST;
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ? E_FAIL
                                                                                          : S_OK;
}

HRESULT SessionPipeline::Pause() {
  if (!pipeline_) return MF_E_INVALIDREQUEST;
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return E_FAIL;
  faults::AfterPause(pipeline_);
  return S_OK;
}

// A change that nothing will complete (stuck_preroll.cpp) is completed by a
// flushing seek to where the pipeline stands: its sinks preroll again, and
// the pipeline goes on to the state it was asked for.
void SessionPipeline::AwaitStateChange(std::chrono::milliseconds bound) {
  if (!pipeline_) return;
  constexpr GstClockTime kSlice = 20 * GST_MSECOND;
  constexpr int kStuckSlices = 3;  // past the moment between two steps of a change
  const gint64 deadline = g_get_monotonic_time() + bound.count() * 1000;
  int stuck = 0;
  bool mended = false;
  while (gst_element_get_state(pipeline_, nullptr, nullptr, kSlice) ==
         GST_STATE_CHANGE_ASYNC) {
    if (g_get_monotonic_time() >= deadline) return;
    stuck = !mended && StuckInPreroll(pipeline_) ? stuck + 1 : 0;
    MFTIME position = 0;
    if (stuck >= kStuckSlices && ClockPosition(&position)) {
      WP_LOG_INFO("%s: no sink will complete the state change; prerolling again at %lld",
                   uri_.c_str(), static_cast<long long>(position));
      mended = true;
      SeekTo(position);
    }
  }
}

HRESULT SessionPipeline::SeekTo(MFTIME position) {
  if (!pipeline_) return MF_E_INVALIDREQUEST;
  if (position < 0) position = 0;
  gboolean done = gst_element_seek_simple(
      pipeline_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
      (origin_ + position) * 100);
  // A flushing seek starts the running time again from 0.
  if (done) seekBase_ = position;
  return done ? S_OK : E_FAIL;
}

void SessionPipeline::AdoptBranches(const std::vector<Branch>& branches) {
  GList* ids = nullptr;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::vector<bool> taken(shared_->slots.size(), false);
    for (const Branch& branch : branches) {
      for (size_t i = 0; i < shared_->slots.size(); ++i) {
        Branch& slot = shared_->slots[i];
        if (taken[i] || slot.kind != branch.kind) continue;
        taken[i] = true;
        slot.streamId = branch.streamId;
        changed = changed || slot.matchedId != branch.streamId;
        slot.matchedId = branch.streamId;
        break;
      }
    }
    for (const Branch& slot : shared_->slots)
      if (!slot.matchedId.empty()) ids = g_list_append(ids, g_strdup(slot.matchedId.c_str()));
  }
  // The decoder picked the same streams on its own unless told otherwise.
  if (changed && ids && !chained_)
    gst_element_send_event(shared_->decodebin, gst_event_new_select_streams(ids));
  g_list_free_full(ids, g_free);
}

bool SessionPipeline::QueryPosition(MFTIME* position) {
  GstElement* pipeline;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (!pipeline_) return false;
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  gint64 ns = 0;
  bool ok = gst_element_query_position(pipeline, GST_FORMAT_TIME, &ns) && ns >= 0;
  gst_object_unref(pipeline);
  if (ok) *position = std::max<MFTIME>(0, ns / 100 - origin_);
  return ok;
}

}  // namespace wp
