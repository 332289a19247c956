// Memory for decoded video frames, offered to the decoders by the video
// sink: each frame of a size worth it is a mapping of its own, given back
// to the system the moment it is freed.
//
// From the heap, a 1080p frame (3 MiB) is first mapped and then, once
// freed, raises glibc's mapping threshold past its size: every later frame
// comes from the heap arena of the thread that allocates it, and freed
// frames stay in those arenas. A host that plays one file after another
// would keep, in every arena, as many frames as it ever held there.
#pragma once

#include <gst/gst.h>

namespace wp {

// The allocator (a reference of the caller's). Frames below kMappedFrameBytes
// come from GStreamer's default allocator.
GstAllocator* FrameAllocator();

constexpr gsize kMappedFrameBytes = 256 * 1024;

// For a sink's pad: answers the upstream allocation query with the frame
// allocator, so that the decoder's pool takes its frames from it.
void OfferFrameAllocator(GstPad* sinkPad);

}  // namespace wp
