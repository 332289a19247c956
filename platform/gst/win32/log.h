// The library's diagnostics: the GStreamer debug category "windowplay", and
// "windowplay-<layer>" for the layers that have their own, silent unless
// GST_DEBUG asks for them (GST_DEBUG='windowplay*:5'). Every fallback and
// refusal says why here; nothing goes to the host's stderr.
#pragma once

#include <gst/gst.h>

namespace wp {

// Made on first use; GStreamer applies GST_DEBUG's levels to it from then on.
GstDebugCategory* LogCategory();
// What WP_DEFINE_LOG_CATEGORY makes a category with.
GstDebugCategory* MakeLogCategory(const char* name, const char* description);

}  // namespace wp

// Defines `GstDebugCategory* accessor()`: a category made on its first use,
// which comes after GStreamer is up, so that GST_DEBUG's levels apply to it.
#define WP_DEFINE_LOG_CATEGORY(accessor, name, description)                    \
  GstDebugCategory* accessor() {                                               \
    static GstDebugCategory* category = ::wp::MakeLogCategory(name, description); \
    return category;                                                           \
  }

// Arguments are evaluated only when the level is enabled.
#define WP_LOG_WARNING(...) GST_CAT_WARNING(::wp::LogCategory(), __VA_ARGS__)
#define WP_LOG_INFO(...) GST_CAT_INFO(::wp::LogCategory(), __VA_ARGS__)
#define WP_LOG_DEBUG(...) GST_CAT_DEBUG(::wp::LogCategory(), __VA_ARGS__)
