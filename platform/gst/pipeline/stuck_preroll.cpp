#include "stuck_preroll.h"

#include <gst/base/gstbasesink.h>

namespace wp {
namespace {

// What a sink means to a state change in progress.
enum class SinkRole {
  Ignored,  // not waited for: it does not change state asynchronously
  Holding,  // waits to play with a preroll it holds: it will post nothing
  Unknown,  // waits for data, or cannot be looked into
};

SinkRole RoleOf(GstElement* element) {
  if (!GST_IS_BASE_SINK(element)) return SinkRole::Unknown;
  GstBaseSink* sink = GST_BASE_SINK(element);
  if (!gst_base_sink_is_async_enabled(sink)) return SinkRole::Ignored;
  GST_BASE_SINK_PREROLL_LOCK(sink);
  const bool holding = sink->have_preroll;
  GST_BASE_SINK_PREROLL_UNLOCK(sink);
  return holding ? SinkRole::Holding : SinkRole::Unknown;
}

// Counts the sinks holding a preroll; false once one may still complete
// the change.
bool AllHolding(GstBin* bin, int* holding) {
  bool all = true;
  GstIterator* it = gst_bin_iterate_sinks(bin);
  GValue item = G_VALUE_INIT;
  while (all && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* element = GST_ELEMENT(g_value_get_object(&item));
    if (GST_IS_BIN(element)) {
      all = AllHolding(GST_BIN(element), holding);
    } else {
      switch (RoleOf(element)) {
        case SinkRole::Ignored:
          break;
        case SinkRole::Holding:
          ++*holding;
          break;
        case SinkRole::Unknown:
          all = false;
          break;
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return all;
}

}  // namespace

// GStreamer 1.22 leaves a pipeline so in two races of a sink's preroll
// with a pause or a play that comes right after the one before it:
// - an audio sink following a clock other than its own waits for that
//   clock after each resume with its preroll lock let go; a pause taking
//   the lock just as the wait returns makes the sink prerolling, and the
//   sink, past the point where it would commit, waits to play without
//   having committed the pause;
// - a sink whose change to PLAYING went asynchronous and is then paused
//   while it holds a preroll completes the pause at once, but its
//   asynchronous start stays recorded by its parent bin, which then
//   delays every later change to PLAYING until that sink commits.
// A pipeline between the steps of a change (its sinks prerolled, the next
// step not yet taken) looks the same for a moment: callers look twice.
bool StuckInPreroll(GstElement* pipeline) {
  if (!GST_IS_BIN(pipeline)) return false;
  if (gst_element_get_state(pipeline, nullptr, nullptr, 0) != GST_STATE_CHANGE_ASYNC)
    return false;
  int holding = 0;
  return AllHolding(GST_BIN(pipeline), &holding) && holding > 0;
}

}  // namespace wp
