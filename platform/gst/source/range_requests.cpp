// A range request through the source element that plays the URI: the
// element asks for the range of a seek made before it starts, and refuses
// an answer that is not the range (GStreamer's HTTP source posts an error).
#include "log.h"
#include "range_requests.h"

#include <gst/gst.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "short_lived_pipeline.h"
#include "source_probe.h"

namespace wp {
namespace {

struct Answer {
  std::mutex mutex;
  std::condition_variable cond;
  bool settled = false;
  bool ranged = false;
};

void Settle(Answer* answer, bool ranged) {
  {
    std::lock_guard<std::mutex> lock(answer->mutex);
    if (answer->settled) return;
    answer->settled = true;
    answer->ranged = ranged;
  }
  answer->cond.notify_all();
}

// The first bytes say where they are from: the range asked for, or the
// start of a file sent whole (a source that took the server for one that
// cannot seek starts there too).
GstPadProbeReturn OnFirstBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Settle(static_cast<Answer*>(data), GST_BUFFER_OFFSET(GST_PAD_PROBE_INFO_BUFFER(info)) == 1);
  return GST_PAD_PROBE_REMOVE;
}

void OnBusMessage(GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) Settle(static_cast<Answer*>(data), false);
}

}  // namespace

bool ServedOverHttp(const std::string& uri) {
  return uri.compare(0, 7, "http://") == 0 || uri.compare(0, 8, "https://") == 0;
}

bool AnswersRangeRequests(const std::string& uri, std::chrono::steady_clock::time_point deadline) {
  GstElement* source = MakeSourceElement(
      uri, std::chrono::duration_cast<std::chrono::milliseconds>(
               std::max(deadline - std::chrono::steady_clock::now(),
                        std::chrono::steady_clock::duration(std::chrono::milliseconds(1)))));
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!source || !sink) {
    for (GstElement* e : {source, sink})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  g_object_set(sink, "sync", FALSE, nullptr);
  Answer answer;
  // Taken down as this returns: the probe and the handler can go then.
  ShortLivedPipeline pipeline("wp-range-request", OnBusMessage, &answer);
  gst_bin_add_many(pipeline.bin(), source, sink, nullptr);
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (pad) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnFirstBuffer, &answer, nullptr);
    gst_object_unref(pad);
  }

  bool ranged = false;
  if (pad && gst_element_link(source, sink) &&
      gst_element_set_state(pipeline.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE &&
      // Kept by the source until it starts: its first request asks for the range.
      gst_element_seek_simple(source, GST_FORMAT_BYTES, GST_SEEK_FLAG_NONE, 1) &&
      gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
    std::unique_lock<std::mutex> lock(answer.mutex);
    answer.cond.wait_until(lock, deadline, [&] { return answer.settled; });
    ranged = answer.settled && answer.ranged;
  }
  if (!ranged)
    WP_LOG_INFO("%s: the server does not answer a range request; no seeking",
                 uri.c_str());
  return ranged;
}

}  // namespace wp
