// Taking a pipeline down to NULL from the thread that owns it, with no
// streaming thread left behind.
#pragma once

#include <gst/gst.h>

namespace wp {

// Sets `pipeline` to NULL, then stops every task still on one of its pads
// (the bins within included). A demuxer that reads from its source
// (oggdemux, qtdemux in pull mode) starts its task again from that task's
// own thread when it has just sought, and one that does so while the
// pipeline goes down leaves a task the state change never stopped: it would
// hold the demuxer until the pipeline is gone, and the demuxer would then be
// freed on that task's own thread, which cannot join itself.
void StopPipeline(GstElement* pipeline);

}  // namespace wp
