/*
 * Splits GLib's log messages by the thread that emits them. A per-thread flag, set by
 * SetLibraryThread or for the life of a LibraryThreadScope, sends them to the library's log; on
 * other threads they go on to GLib's default handler. RouteGlibMessages installs that one handler
 * for each listed domain, once per process.
 */
#include "glib_messages.h"

#include <mutex>

#include "fault_points.h"
#include "log.h"

namespace wp {
namespace {

thread_local bool t_library = false;

// The domains of the GStreamer libraries the pipelines use, and GLib's own.
constexpr const char* kDomains[] = {
    "GStreamer",       "GStreamer-Base", "GStreamer-Video", "GStreamer-Audio",
    "GStreamer-Pbutils", "GStreamer-Tag", "GStreamer-App",  "GStreamer-Allocators",
    "GStreamer-GL",    "GLib",           "GLib-GObject",
};

void OnMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (!t_library) {
    g_log_default_handler(domain, level, message, nullptr);
    return;
  }
  faults::NoteGlibMessage(domain, message);
  // A mask that may also carry the fatal or recursion bit, so bits are tested: CRITICAL with FATAL
  // still logs as an error.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    WP_LOG_ERROR("%s: %s", domain ? domain : "", message ? message : "");
  } else if (level & G_LOG_LEVEL_WARNING) {
    WP_LOG_WARNING("%s: %s", domain ? domain : "", message ? message : "");
  } else {
    WP_LOG_DEBUG("%s: %s", domain ? domain : "", message ? message : "");
  }
}

}  // namespace

void RouteGlibMessages() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // Fatal levels stay fatal: GLib aborts after the handler, as it would.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                    G_LOG_FLAG_RECURSION);
    for (const char* domain : kDomains) g_log_set_handler(domain, levels, OnMessage, nullptr);
  });
}

void SetLibraryThread(bool library) { t_library = library; }

// Keeping the earlier value lets scopes nest: an inner one ends by restoring true, not false.
LibraryThreadScope::LibraryThreadScope() : was_(t_library) { t_library = true; }
LibraryThreadScope::~LibraryThreadScope() { t_library = was_; }

}  // namespace wp
