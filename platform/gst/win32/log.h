// The library's diagnostics: a GStreamer debug category per layer, named
// "windowplay-" and the layer's folder ("windowplay-source", "windowplay-x11"),
// silent unless GST_DEBUG asks for it (GST_DEBUG='windowplay*:5' for all of
// them). Every fallback and refusal says why here; nothing goes to the host's
// stderr.
#pragma once

#include <gst/gst.h>

namespace wp {

// The category of the layer whose folder holds `file` (a __FILE__), made on
// first use; GStreamer applies GST_DEBUG's levels to it from then on.
GstDebugCategory* LayerLogCategory(const char* file);

}  // namespace wp

// The calling file's layer category, made when the call site is first
// reached (before the level check, which only knows the levels of the
// categories made), then looked up no more.
#define WP_LOG_CATEGORY()                                                         \
  ([] {                                                                           \
    static GstDebugCategory* const category = ::wp::LayerLogCategory(__FILE__); \
    return category;                                                              \
  }())

#define WP_LOG_AT(level, ...)                                       \
  do {                                                              \
    GstDebugCategory* const wp_log_category_ = WP_LOG_CATEGORY();   \
    GST_CAT_LEVEL_LOG(wp_log_category_, level, NULL, __VA_ARGS__);  \
  } while (0)

// Arguments are evaluated only when the level is enabled.
#define WP_LOG_ERROR(...) WP_LOG_AT(GST_LEVEL_ERROR, __VA_ARGS__)
#define WP_LOG_WARNING(...) WP_LOG_AT(GST_LEVEL_WARNING, __VA_ARGS__)
#define WP_LOG_INFO(...) WP_LOG_AT(GST_LEVEL_INFO, __VA_ARGS__)
#define WP_LOG_DEBUG(...) WP_LOG_AT(GST_LEVEL_DEBUG, __VA_ARGS__)
