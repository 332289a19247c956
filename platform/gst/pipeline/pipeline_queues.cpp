/*
 * Keeps a decoder bin's multiqueues from filling up before every expected stream has delivered
 * data. The constructor finds the queues and hooks their signals; new sink pads and their first
 * buffers are then counted on streaming threads, and an overrun that comes while the counts differ
 * widens all the queues once. Release undoes the hooks and turns interleave sizing back on. The
 * shared state, guarded by its mutex, ties these together.
 */
#include "log.h"
#include "pipeline_queues.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "source.h"

namespace wp {

struct OpeningQueues::State {
  std::mutex mutex;
  size_t streams = 0;
  struct Queue {
    GstElement* element = nullptr;  // referenced
    gulong padAdded = 0;
    gulong overrun = 0;
  };
  std::vector<Queue> queues;
  size_t inputs = 0;  // the queues' sink pads
  size_t fed = 0;     // those that have had a buffer
  bool widened = false;
  bool released = false;
};

namespace {

// The property is looked up first because reading one the element lacks would only raise a GObject
// warning.
bool IsInterleavingQueue(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "multiqueue") != 0 ||
      !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "use-interleave"))
    return false;
  gboolean interleaving = FALSE;
  g_object_get(element, "use-interleave", &interleaving, nullptr);
  return interleaving;
}

using StateRef = std::shared_ptr<OpeningQueues::State>;

// Each signal handler and probe owns its own heap-held reference, so the state outlives the
// OpeningQueues object while a callback may still run.
gpointer NewRef(const StateRef& state) { return new StateRef(state); }
void DropRef(gpointer data) { delete static_cast<StateRef*>(data); }
void DropClosureRef(gpointer data, GClosure*) { DropRef(data); }

}  // namespace

OpeningQueues::OpeningQueues(GstElement* decodebin, size_t streams)
    : state_(std::make_shared<State>()) {
  state_->streams = streams;
  if (!GST_IS_BIN(decodebin)) return;
  std::vector<GstElement*> found;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(decodebin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    // The iterator's value gives up its reference on reset, so one is taken here; Release drops
    // it.
    if (IsInterleavingQueue(element)) found.push_back(GST_ELEMENT(gst_object_ref(element)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);

  // Held while connecting, so a handler that fires at once waits until the list is complete.
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (GstElement* element : found) {
    State::Queue queue;
    queue.element = element;
    queue.padAdded = g_signal_connect_data(element, "pad-added", G_CALLBACK(&OnQueuePad),
                                           NewRef(state_), DropClosureRef, GConnectFlags(0));
    queue.overrun = g_signal_connect_data(element, "overrun", G_CALLBACK(&OnOverrun),
                                          NewRef(state_), DropClosureRef, GConnectFlags(0));
    state_->queues.push_back(queue);
  }
}

OpeningQueues::~OpeningQueues() { Release(); }

void OpeningQueues::Release() {
  std::vector<State::Queue> queues;
  bool widened = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->released) return;
    state_->released = true;
    // Taken out under the lock but disconnected after it: the handlers lock the same mutex, which
    // is not recursive.
    queues.swap(state_->queues);
    widened = state_->widened;
  }
  for (const State::Queue& queue : queues) {
    g_signal_handler_disconnect(queue.element, queue.padAdded);
    g_signal_handler_disconnect(queue.element, queue.overrun);
    if (widened) g_object_set(queue.element, "use-interleave", TRUE, nullptr);
    gst_object_unref(queue.element);
  }
}

void OpeningQueues::OnQueuePad(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK) return;
  const StateRef& state = *static_cast<StateRef*>(data);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->released) return;
    ++state->inputs;
  }
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &OnFirstData, NewRef(state), DropRef);
}

GstPadProbeReturn OpeningQueues::OnFirstData(GstPad*, GstPadProbeInfo*, gpointer data) {
  const StateRef& state = *static_cast<StateRef*>(data);
  std::lock_guard<std::mutex> lock(state->mutex);
  ++state->fed;
  // Removing the probe counts each pad once and frees its state reference through DropRef.
  return GST_PAD_PROBE_REMOVE;
}

// A queue is full. While some stream has had no data yet, the queues take
// as much as a stream may lag; the decoder bin's own sizing would stop the
// demuxer here.
void OpeningQueues::OnOverrun(GstElement* queue, gpointer data) {
  const StateRef& state = *static_cast<StateRef*>(data);
  std::vector<GstElement*> widen;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->released || state->widened) return;
    // The expected stream count covers pads not yet added: with two streams, one pad and one fed,
    // 1 < max(1, 2), so the queues widen.
    if (state->fed >= std::max(state->inputs, state->streams)) return;
    state->widened = true;
    // Referenced because Release may drop the list's references on another thread once the lock is
    // gone.
    for (const State::Queue& q : state->queues) widen.push_back(GST_ELEMENT(gst_object_ref(q.element)));
  }
  WP_LOG_DEBUG("%s full while a stream has had no data: holding up to %lld ms",
                GST_OBJECT_NAME(queue), static_cast<long long>(kStreamStartSpread / 10000));
  // The decoder bin sets the interleave's floor again whenever a decoder's
  // latency changes: the sizing by interleave is switched off instead.
  for (GstElement* element : widen) {
    // The spread is in 100 ns units and the property in nanoseconds: 10,000,000 units are one
    // second, or 1,000,000,000 ns.
    g_object_set(element, "use-interleave", FALSE, "max-size-time",
                 static_cast<guint64>(kStreamStartSpread) * 100, nullptr);
    gst_object_unref(element);
  }
}

}  // namespace wp
