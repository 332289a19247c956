#include "opening_watch.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace wp {
namespace {

// How often the bound is checked: the verdict comes at most this late.
constexpr GstClockTime kTickInterval = 250 * GST_MSECOND;

using StateRef = std::shared_ptr<OpeningWatch::State>;

// A reference of the watch's state for GLib to hold, dropped with its hook.
gpointer NewRef(const StateRef& state) { return new StateRef(state); }
void DropRef(gpointer data) { delete static_cast<StateRef*>(data); }
void DropClosureRef(gpointer data, GClosure*) { DropRef(data); }

bool IsDemuxer(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const gchar* klass =
      factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  return klass && std::strstr(klass, "Demuxer");
}

}  // namespace

struct OpeningWatch::State {
  State(std::chrono::milliseconds b, Expired e) : bound(b), expired(std::move(e)) {}

  const std::chrono::milliseconds bound;
  const Expired expired;
  std::atomic<gint64> lastData{0};  // monotonic microseconds
  std::atomic<bool> stopped{false};
  std::mutex mutex;  // guards what follows, and holds Stop back while `expired` runs
  bool fired = false;
  int streams = 0;  // the demuxers' source pads
  int ended = 0;    // those of them that have carried an end-of-stream
};

OpeningWatch::OpeningWatch(std::chrono::milliseconds bound, Expired expired)
    : state_(std::make_shared<State>(bound, std::move(expired))) {}

OpeningWatch::~OpeningWatch() { Stop(); }

void OpeningWatch::Start(GstElement* pipeline) {
  state_->lastData = g_get_monotonic_time();
  g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(&OpeningWatch::OnElementAdded),
                        NewRef(state_), &DropClosureRef, GConnectFlags(0));
  // The elements already there (a file source is added before this).
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    Watch(state_, GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);

  clock_ = gst_system_clock_obtain();
  tick_ = gst_clock_new_periodic_id(clock_, gst_clock_get_time(clock_) + kTickInterval,
                                    kTickInterval);
  if (tick_ && gst_clock_id_wait_async(tick_, &OpeningWatch::OnTick, NewRef(state_), &DropRef) !=
                   GST_CLOCK_OK) {
    gst_clock_id_unref(tick_);
    tick_ = nullptr;
  }
}

void OpeningWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
  }
  if (tick_) {
    gst_clock_id_unschedule(tick_);
    gst_clock_id_unref(tick_);
    tick_ = nullptr;
  }
  if (clock_) {
    gst_object_unref(clock_);
    clock_ = nullptr;
  }
}

// Sources are where data comes from; demuxers say which streams there are
// and when each has ended.
void OpeningWatch::Watch(const std::shared_ptr<State>& state, GstElement* element) {
  if (GST_IS_BIN(element)) return;  // their pads are their children's
  if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE)) {
    GstIterator* it = gst_element_iterate_src_pads(element);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      // Buffers pushed or pulled alike: a demuxer pulls from a local file.
      gst_pad_add_probe(GST_PAD(g_value_get_object(&item)),
                        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        &OpeningWatch::OnData, NewRef(state), &DropRef);
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  if (IsDemuxer(element)) {
    g_signal_connect_data(element, "pad-added", G_CALLBACK(&OpeningWatch::OnDemuxerPad),
                          NewRef(state), &DropClosureRef, GConnectFlags(0));
  }
}

void OpeningWatch::OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
  Watch(*static_cast<StateRef*>(data), element);
}

void OpeningWatch::OnDemuxerPad(GstElement*, GstPad* pad, gpointer data) {
  const StateRef& state = *static_cast<StateRef*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || state->stopped) return;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->streams;
  }
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OpeningWatch::OnDemuxerEvent,
                    NewRef(state), &DropRef);
}

GstPadProbeReturn OpeningWatch::OnData(GstPad*, GstPadProbeInfo*, gpointer data) {
  const StateRef& state = *static_cast<StateRef*>(data);
  if (state->stopped) return GST_PAD_PROBE_REMOVE;
  state->lastData = g_get_monotonic_time();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OpeningWatch::OnDemuxerEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const StateRef& state = *static_cast<StateRef*>(data);
  if (state->stopped) return GST_PAD_PROBE_REMOVE;
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
  std::lock_guard<std::mutex> lock(state->mutex);
  ++state->ended;
  return GST_PAD_PROBE_REMOVE;  // each pad's end is counted once
}

gboolean OpeningWatch::OnTick(GstClock*, GstClockTime, GstClockID, gpointer data) {
  const StateRef& state = *static_cast<StateRef*>(data);
  gint64 quiet = g_get_monotonic_time() - state->lastData;
  if (quiet < std::chrono::microseconds(state->bound).count()) return TRUE;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->stopped || state->fired) return TRUE;
  state->fired = true;
  bool ended = state->streams > 0 && state->ended == state->streams;
  state->expired(ended ? Verdict::Ended : Verdict::Stalled);
  return TRUE;
}

}  // namespace wp
