// Counts the video frames that sinks drop for lateness, in this process: the
// sinks' QoS messages carry running totals. Observed through a GStreamer
// tracer hook, so the library under test is neither changed nor asked.
#pragma once

#include <cstdint>

namespace bench {

// Call once, after gst_init and before any pipeline exists.
bool WatchFrameDrops();
// Frames dropped and messages seen so far, over every sink of the process.
// With no message seen at all, the hook is not working.
uint64_t FramesDropped();
uint64_t MessagesSeen();

}  // namespace bench
