// GLib's messages (g_warning, g_critical: GStreamer's own complaints, and
// GLib's and GObject's about calls made into them) raised on the library's
// threads: they go to the library's debug category, like every other
// diagnostic, and not to the host's stderr through GLib's default handler.
// Messages raised on the host's own threads are left to GLib's default.
#pragma once

namespace wp {

// Installs the handlers for GStreamer's, GLib's and GObject's domains,
// once; after GStreamer has started.
void RouteGlibMessages();

// Whether the calling thread is one of the library's: its own threads, and
// the streaming threads of its pipelines while they stream for them.
void SetLibraryThread(bool library);

// The library's for the life of a scope (a call of the library on a host's
// thread that drives a pipeline of its own).
class LibraryThreadScope {
 public:
  LibraryThreadScope();
  ~LibraryThreadScope();
  LibraryThreadScope(const LibraryThreadScope&) = delete;
  LibraryThreadScope& operator=(const LibraryThreadScope&) = delete;

 private:
  bool was_;
};

}  // namespace wp
