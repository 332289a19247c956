#include "halt_streaming.h"

#include <vector>

namespace wp {
namespace {

// How long Teardown waits for a streaming thread to finish what it is doing.
constexpr gint64 kHaltBoundUs = 500000;

}  // namespace

// Halts the pipeline's streaming threads before its state goes down:
// decodebin3 (1.22) frees what its pad probes use while a demuxer's thread
// may still be pushing through them (a damaged file, torn down right after
// its error), and that thread crashes. Every pad is made flushing, so no
// thread stays blocked; then each task is paused, and waited for while it
// finishes the pass in hand, for at most kHaltBoundUs.
void HaltStreaming(GstElement* pipeline) {
  std::vector<GstPad*> pads;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue element = G_VALUE_INIT;
  while (gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&element));
    GstIterator* it = gst_element_iterate_pads(e);
    GValue pad = G_VALUE_INIT;
    while (gst_iterator_next(it, &pad) == GST_ITERATOR_OK) {
      auto* p = GST_PAD(g_value_get_object(&pad));
      if (!GST_IS_BIN(e)) pads.push_back(GST_PAD(gst_object_ref(p)));
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(it);
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  // As a flushing seek would, from both sides of every element: what waits
  // for data or for preroll returns, a source's read that waits (on a silent
  // server) is cut short, and pushes are refused. Sink pads first: a flush
  // sent up from a source pad marks the element's sink pad flushing, which
  // then refuses the flush that would wake the element's own queue (a
  // multiqueue's thread waiting for data stays waiting).
  for (GstPadDirection direction : {GST_PAD_SINK, GST_PAD_SRC})
    for (GstPad* p : pads)
      if (GST_PAD_DIRECTION(p) == direction) gst_pad_send_event(p, gst_event_new_flush_start());

  std::vector<GstPad*> busy;
  for (GstPad* p : pads) {
    {
      GST_OBJECT_LOCK(p);
      GstTask* task = GST_PAD_TASK(p);
      if (task && gst_task_get_state(task) == GST_TASK_STARTED) {
        gst_task_pause(task);
        busy.push_back(GST_PAD(gst_object_ref(p)));
      }
      GST_OBJECT_UNLOCK(p);
    }
    gst_object_unref(p);
  }
  // A task holds its pad's stream lock for as long as one pass lasts.
  gint64 until = g_get_monotonic_time() + kHaltBoundUs;
  for (GstPad* p : busy) {
    bool locked = false;
    while (!(locked = GST_PAD_STREAM_TRYLOCK(p)) && g_get_monotonic_time() < until) g_usleep(1000);
    if (locked) GST_PAD_STREAM_UNLOCK(p);
    gst_object_unref(p);
  }
}

}  // namespace wp
