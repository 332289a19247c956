/*
 * Totals the frames that sinks report as dropped, by watching messages as elements post them.
 * WatchFrameDrops() creates a tracer whose initialiser registers the hook; the hook then keeps the
 * latest total per sink, and FramesDropped() adds these up. Messages can be posted from several
 * threads, so the map is guarded by a mutex and the message count is atomic.
 */
#include "frame_drops.h"

#include <gst/gst.h>
#include <gst/gsttracer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace bench {
namespace {

std::mutex g_mutex;
// Keys serve only as identities: no reference is held, so they must not be dereferenced.
std::map<GstObject*, guint64> g_dropped;  // each sink's latest running total
std::atomic<uint64_t> g_messages{0};
// WP_BENCH_QOS=1: each QoS message on stderr, to see where frames go.
const bool g_verbose = getenv("WP_BENCH_QOS") != nullptr;

struct DropTracer {
  GstTracer parent;
};
struct DropTracerClass {
  GstTracerClass parent;
};

G_DEFINE_TYPE(DropTracer, drop_tracer, GST_TYPE_TRACER)

void OnPostMessage(GObject*, GstClockTime, GstElement* element, GstMessage* message) {
  // Counted before the filter, so messages of every type show that the hook works.
  g_messages++;
  // Bins forward their children's messages: count each at its origin only.
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_QOS || GST_MESSAGE_SRC(message) != GST_OBJECT(element))
    return;
  GstFormat format = GST_FORMAT_UNDEFINED;
  guint64 processed = 0, dropped = 0;
  gst_message_parse_qos_stats(message, &format, &processed, &dropped);
  if (format != GST_FORMAT_BUFFERS && format != GST_FORMAT_DEFAULT) return;
  if (g_verbose) {
    gboolean live;
    guint64 runningTime, streamTime, timestamp, duration;
    gst_message_parse_qos(message, &live, &runningTime, &streamTime, &timestamp, &duration);
    gint64 jitter;
    gdouble proportion;
    gint quality;
    gst_message_parse_qos_values(message, &jitter, &proportion, &quality);
    fprintf(stderr, "qos %s: ts %.3f s, jitter %.1f ms, processed %llu, dropped %llu\n",
            GST_ELEMENT_NAME(element), timestamp / 1e9, jitter / 1e6,
            (unsigned long long)processed, (unsigned long long)dropped);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  guint64& total = g_dropped[GST_OBJECT(element)];
  // Reports are cumulative, so the highest is kept, not the sum: 3, 7, 7 means 7 drops.
  if (dropped > total) total = dropped;
}

void drop_tracer_init(DropTracer* self) {
  gst_tracing_register_hook(GST_TRACER(self), "element-post-message-pre",
                            G_CALLBACK(OnPostMessage));
}

void drop_tracer_class_init(DropTracerClass*) {}

}  // namespace

bool WatchFrameDrops() {
  // Kept for the life of the process, so repeated calls do not register the hook twice.
  static GObject* tracer = nullptr;
  if (!tracer) tracer = G_OBJECT(g_object_new(drop_tracer_get_type(), nullptr));
  return tracer != nullptr;
}

uint64_t FramesDropped() {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint64_t sum = 0;
  for (const auto& entry : g_dropped) sum += entry.second;
  return sum;
}

uint64_t MessagesSeen() { return g_messages.load(); }

}  // namespace bench
