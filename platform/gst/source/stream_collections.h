// Stream collections kept to the thread that sends them. parsebin sends its
// collection down each pad as an event; a queue behind it releases the
// event on its own thread, and a collection whose last reference goes there
// is freed while parsebin's thread, telling of a change to one of its
// streams (a program stream's sound, found later), still calls into it:
// GStreamer 1.22 crashes there, most often with several opens at once. No
// sink here needs the collection: it is dropped at the pad, on parsebin's
// thread, before any queue.
#pragma once

#include <gst/gst.h>

namespace wp {

// Drops the stream collection events that come down `pad`.
void DropStreamCollections(GstPad* pad);

}  // namespace wp
