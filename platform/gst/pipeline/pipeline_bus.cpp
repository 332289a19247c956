// What the session pipeline reacts to, and what it tells its listener: its
// bus, read through the synchronous handler alone on the thread that posts
// each message (the decoder's stream collection is answered there, in
// pipeline_selection.cpp; error, end, async-done and the decoder's selection
// are acted on in order on the session's thread), its readiness, and the
// opening watch's verdict.
#include <algorithm>
#include <string>
#include <utility>

#include "log.h"
#include "decodable.h"
#include "gst_errors.h"
#include "pipeline_shared.h"
#include "streaming_threads.h"

namespace wp {
namespace {

bool Decodable(const std::string& caps) {
  GstCaps* parsed = caps.empty() ? nullptr : gst_caps_from_string(caps.c_str());
  const bool decodable = parsed && IsDecodable(parsed);
  if (parsed) gst_caps_unref(parsed);
  return decodable;
}

}  // namespace

GstBusSyncReply SessionPipeline::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  UseOwnStreamingThreads(message);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAM_COLLECTION:
      OnStreamCollection(*shared, message);
      break;
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_STREAMS_SELECTED: {
      std::weak_ptr<SessionPipeline> owner = shared->owner;
      // Owned by the task: released whether or not the task ever runs.
      std::shared_ptr<GstMessage> ref(gst_message_ref(message), gst_message_unref);
      shared->post([owner, ref] {
        if (auto self = owner.lock()) self->HandleMessage(ref.get());
      });
      break;
    }
    default:
      break;
  }
  // A handler that drops a message owns it: without this every message
  // keeps its source, and so the whole pipeline, alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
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
  WP_LOG_INFO("%s: rejected, 0x%08x: %s", uri_.c_str(),
               static_cast<unsigned>(hr), why);
  rejected_ = true;
  listener_->OnPipelineRejected(hr);
}

}  // namespace wp
