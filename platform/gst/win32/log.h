// The library's diagnostics: the GStreamer debug category "windowplay", and
// "windowplay-<layer>" for the layers that have their own, silent unless
// GST_DEBUG asks for them (GST_DEBUG='windowplay*:5'). Every fallback and
// refusal says why here; nothing goes to the host's stderr.
#pragma once

#include <gst/gst.h>

namespace wp {

// Made on first use; GStreamer applies GST_DEBUG's levels to it from then on.
GstDebugCategory* LogCategory();
// A layer's own category, for that layer's LogCategory-like accessor to make
// once, after GStreamer is up.
GstDebugCategory* MakeLogCategory(const char* name, const char* description);

}  // namespace wp

// Arguments are evaluated only when the level is enabled.
#define WP_LOG_WARNING(...) GST_CAT_WARNING(::wp::LogCategory(), __VA_ARGS__)
#define WP_LOG_INFO(...) GST_CAT_INFO(::wp::LogCategory(), __VA_ARGS__)
#define WP_LOG_DEBUG(...) GST_CAT_DEBUG(::wp::LogCategory(), __VA_ARGS__)
