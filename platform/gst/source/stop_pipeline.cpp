#include "log.h"
#include "stop_pipeline.h"

#include <vector>


namespace wp {
namespace {

// The pads of every element of `pipeline` that have a task, referenced.
std::vector<GstPad*> PadsWithTasks(GstElement* pipeline) {
  std::vector<GstPad*> pads;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue element = G_VALUE_INIT;
  while (gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstIterator* it = gst_element_iterate_pads(GST_ELEMENT(g_value_get_object(&element)));
    GValue pad = G_VALUE_INIT;
    while (gst_iterator_next(it, &pad) == GST_ITERATOR_OK) {
      auto* p = GST_PAD(g_value_get_object(&pad));
      GST_OBJECT_LOCK(p);
      const bool tasked = GST_PAD_TASK(p) != nullptr;
      GST_OBJECT_UNLOCK(p);
      if (tasked) pads.push_back(GST_PAD(gst_object_ref(p)));
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(it);
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  return pads;
}

// How long a task left on a pad may take to finish the pass in hand.
constexpr gint64 kPassBoundUs = 500000;

}  // namespace

void StopPipeline(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  // Every pad is inactive now: a task started again finds its pad flushing
  // at once and pauses, and starts nothing more. Stopping it joins it,
  // once it is between two passes (it holds its pad's stream lock through
  // each); one that does not come out of its pass is left, as the state
  // change left it, rather than waited for for ever.
  for (int round = 0; round < 4; ++round) {
    std::vector<GstPad*> pads = PadsWithTasks(pipeline);
    if (pads.empty()) return;
    bool stopped = false;
    for (GstPad* pad : pads) {
      const gint64 until = g_get_monotonic_time() + kPassBoundUs;
      bool idle = false;
      while (!(idle = GST_PAD_STREAM_TRYLOCK(pad)) && g_get_monotonic_time() < until) g_usleep(1000);
      if (idle) {
        GST_PAD_STREAM_UNLOCK(pad);
        gst_pad_stop_task(pad);
        stopped = true;
      } else {
        WP_LOG_INFO("%s:%s: its task did not finish its pass; left to the pipeline's end",
                     GST_DEBUG_PAD_NAME(pad));
      }
      gst_object_unref(pad);
    }
    if (!stopped) return;
  }
}

}  // namespace wp
