#include "session_pipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "decodable.h"
#include "fault_points.h"
#include "freed_memory.h"
#include "gst_errors.h"
#include "halt_streaming.h"
#include "log.h"
#include "stop_pipeline.h"
#include "stuck_preroll.h"
#include "pipeline_shared.h"

namespace wp {
namespace {

bool Decodable(const std::string& caps) {
  GstCaps* parsed = caps.empty() ? nullptr : gst_caps_from_string(caps.c_str());
  const bool decodable = parsed && IsDecodable(parsed);
  if (parsed) gst_caps_unref(parsed);
  return decodable;
}

}  // namespace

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

void SessionPipeline::HandleMessage(GstMessage* message) {
  if (rejected_) return;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (!pipeline_) return;  // torn down: what is still in the queue is stale
  }
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAMS_SELECTED: {
      if (ready_) break;  // a later selection follows a new presentation
      // A stream with no usable decoder is silently left out of the
      // selection: that is the rejection.
      std::vector<std::string> selected;
      guint n = gst_message_streams_selected_get_size(message);
      for (guint i = 0; i < n; ++i) {
        GstStream* stream = gst_message_streams_selected_get_stream(message, i);
        if (!stream) continue;
        if (const gchar* id = gst_stream_get_stream_id(stream)) selected.emplace_back(id);
        gst_object_unref(stream);
      }
      // A stream is left out when the decoder's selection lacks it and no
      // decoder takes it (decodebin3 leaves such a stream out of its
      // collection too). Any other stream the selection lacks is still to
      // come: the demuxer adds it later (a program stream's at its first
      // packet, an FLV's at its first tag), and a later selection has it.
      bool missing = false;
      std::string why;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        for (const Branch& slot : shared_->slots) {
          const bool chosen = !slot.matchedId.empty() &&
                              std::find(selected.begin(), selected.end(), slot.matchedId) !=
                                  selected.end();
          if (!missing && !chosen && !slot.linked && !Decodable(slot.caps)) {
            missing = true;
            why = "no decoder for stream " + std::to_string(slot.streamIndex) + " (" + slot.caps +
                  ")";
          }
        }
      }
      if (missing) {
        Reject(MF_E_INVALIDMEDIATYPE, why.c_str());
        return;
      }
      CheckReady();
      break;
    }
    case GST_MESSAGE_ASYNC_DONE:
      asyncDone_ = true;
      CheckReady();
      break;
    case GST_MESSAGE_EOS:
      // Also before readiness: then there is nothing to show, and the clip is over.
      listener_->OnPipelineEnded();
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      HRESULT hr = HresultFromGstError(error, debug, ErrorContext::Playback);
      if (error) g_error_free(error);
      g_free(debug);
      if (ready_) {
        listener_->OnPipelineError(hr);
      } else {
        Reject(hr, "an error before the pipeline was ready");
      }
      break;
    }
    default:
      break;
  }
}

// Every sink is in the pipeline before it prerolls, so ASYNC_DONE with
// every branch linked means every branch has its first frame. The
// decoder's selection message only tells of a rejection: decodebin3 does
// not always post it.
//
// Prerolled, the sound's sinks leave later prerolls to the picture's. A
// pause that finds a sound sink waiting for data never completes while the
// picture is there: the demuxer waits behind the picture's held frame, so
// the sound's next buffer never comes, and nor does the play after it. The
// pause still holds a frame on the picture's sink; the sound joins when its
// data comes.
void SessionPipeline::CheckReady() {
  if (ready_ || !asyncDone_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (const Branch& slot : shared_->slots)
      if (!slot.linked) return;
    const bool picture = std::any_of(shared_->slots.begin(), shared_->slots.end(),
                                     [](const Branch& s) { return s.kind == RendererKind::Video; });
    for (const Branch& slot : shared_->slots)
      if (picture && slot.kind == RendererKind::Audio) SetNotAsync(slot.sink);
  }
  ready_ = true;
  shared_->ready = true;
  watch_->Stop();
  queues_->Release();
  listener_->OnPipelineReady();
  if (std::exchange(arrivedBeforeReady_, false)) AnnounceArrived();
}

void SessionPipeline::HandleOpeningExpired(OpeningWatch::Verdict verdict) {
  if (!pipeline_ || ready_ || rejected_) return;
  watch_->Stop();
  if (verdict == OpeningWatch::Verdict::Ended) {
    // Everything the file has was read and none of it could be shown
    // (decodebin3 drops an end that comes before it has linked a stream).
    listener_->OnPipelineEnded();
    return;
  }
  Reject(HRESULT_FROM_WIN32(ERROR_TIMEOUT), "no data while opening for the whole bound");
}

void SessionPipeline::Reject(HRESULT hr, const char* why) {
  WP_LOG_INFO("%s: rejected, 0x%08x: %s", uri_.c_str(), static_cast<unsigned>(hr), why);
  rejected_ = true;
  listener_->OnPipelineRejected(hr);
}

}  // namespace wp
