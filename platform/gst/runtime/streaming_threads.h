// The threads the library's pipelines stream on: a pool of the library's
// own rather than GStreamer's shared one, so that a child made by fork()
// can start it anew (GStreamer's counts its parent's idle threads as
// waiting for work, and a task pushed to it in the child never starts).
#pragma once

#include <gst/gst.h>

namespace wp {

// For a pipeline's synchronous bus handler: a streaming task about to be
// made (a stream-status message of type CREATE) gets the library's pool,
// and its thread is the library's while it streams for the pipeline
// (glib_messages.h).
void UseOwnStreamingThreads(GstMessage* message);

// A child made by fork() makes a pool of its own; the parent's is left
// as it is. Single-threaded with respect to the pipelines: before any plays.
void RenewStreamingThreads();

}  // namespace wp
