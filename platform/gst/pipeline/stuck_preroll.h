// Finds a pipeline whose state change nothing will complete.
#pragma once

#include <gst/gst.h>

namespace wp {

// Whether `pipeline` is changing state asynchronously while every sink it
// waits for already holds its preroll and waits to play: none of them will
// post the message that completes the change.
bool StuckInPreroll(GstElement* pipeline);

}  // namespace wp
