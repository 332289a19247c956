// The source layer's diagnostics: the GStreamer debug category
// "windowplay-source" (GST_DEBUG=windowplay-source:5), silent unless asked.
// Why a file was refused, a probe ran out of time, or a server cannot seek.
#pragma once

#include <gst/gst.h>

namespace wp {

// Made on first use, once GStreamer is up: GST_DEBUG's levels apply to it.
GstDebugCategory* SourceLog();

}  // namespace wp
