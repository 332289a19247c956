// Where the pipeline is by its own clock: the position that its last seek
// started from, plus the running time since.
#include "session_pipeline.h"

namespace wp {
namespace {

// The running time a pipeline is at, or GST_CLOCK_TIME_NONE when its state
// does not say: in PLAYING its clock less its base time, in PAUSED (or on the
// way there) the running time it paused at. Read twice around the clock, so
// that a pause or resume in between is not mistaken for playing time.
GstClockTime RunningTime(GstElement* pipeline) {
  GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline, &state, &pending, 0);
  if (state == GST_STATE_PAUSED || pending == GST_STATE_PAUSED)
    return gst_element_get_start_time(pipeline);
  if (state != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING) return GST_CLOCK_TIME_NONE;
  GstClock* clock = gst_element_get_clock(pipeline);
  if (!clock) return GST_CLOCK_TIME_NONE;
  const GstClockTime base = gst_element_get_base_time(pipeline);
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  gst_element_get_state(pipeline, &state, &pending, 0);
  if (state != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING ||
      gst_element_get_base_time(pipeline) != base || !GST_CLOCK_TIME_IS_VALID(now) ||
      !GST_CLOCK_TIME_IS_VALID(base) || now < base)
    return GST_CLOCK_TIME_NONE;
  return now - base;
}

}  // namespace

bool SessionPipeline::ClockPosition(MFTIME* position) {
  GstElement* pipeline;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (!pipeline_) return false;
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  const GstClockTime running = RunningTime(pipeline);
  gst_object_unref(pipeline);
  if (!GST_CLOCK_TIME_IS_VALID(running)) return false;
  *position = seekBase_.load() + static_cast<MFTIME>(running / 100);
  return true;
}

}  // namespace wp
