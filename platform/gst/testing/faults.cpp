/*
 * Holds the faults that tests arm and the checks that act on them. Arming happens under g_mutex
 * and ends by recomputing g_any, which lets Check, IsStreamRejected, Pass and AfterPause return
 * without the lock while nothing is armed. Gates use two condition variables: one tells a test
 * that threads have arrived, the other lets those threads go. The close switch is an atomic
 * outside g_any, and the GLib messages have a mutex of their own.
 */
#include "faults.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <gst/base/gstbasesink.h>

namespace wp::faults {
namespace {

struct Armed {
  HRESULT hr = S_OK;
  // Failures left to give: 0 is disarmed, a negative count never runs out.
  int times = 0;
};

std::mutex g_mutex;
Armed g_armed[static_cast<int>(Op::kCount)];
std::vector<DWORD> g_rejected;
// Fast path: production code never takes the lock.
std::atomic<bool> g_any{false};
std::atomic<bool> g_closeNeverAnswers{false};
bool g_sinkChangeUnfinished = false;

constexpr std::chrono::seconds kGateBound{30};
std::condition_variable g_gateOpened;
bool g_held[static_cast<int>(Gate::kCount)] = {};
int g_waiting[static_cast<int>(Gate::kCount)] = {};  // threads held at each gate now
std::condition_variable g_gateReached;

// The caller holds g_mutex. The flag is rebuilt from all the state it covers, so it falls back to
// false once the last fault is spent or cleared.
void UpdateAny_locked() {
  bool any = !g_rejected.empty();
  for (const Armed& a : g_armed) any = any || a.times != 0;
  for (bool held : g_held) any = any || held;
  any = any || g_sinkChangeUnfinished;
  g_any.store(any, std::memory_order_release);
}

}  // namespace

void Fail(Op op, HRESULT hr, int times) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces whatever was armed for this op; a count of 0 disarms it.
  g_armed[static_cast<int>(op)] = Armed{hr, times};
  UpdateAny_locked();
}

void RejectStreams(const std::vector<DWORD>& indices) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rejected = indices;
  UpdateAny_locked();
}

void SetCloseNeverAnswers(bool on) { g_closeNeverAnswers.store(on); }

void LeaveSinkChangeUnfinished() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sinkChangeUnfinished = true;
  UpdateAny_locked();
}

void Hold(Gate gate) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held[static_cast<int>(gate)] = true;
  UpdateAny_locked();
}

void Release(Gate gate) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_held[static_cast<int>(gate)] = false;
    UpdateAny_locked();
  }
  g_gateOpened.notify_all();
}

void Reset() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Armed& a : g_armed) a = Armed{};
    for (bool& held : g_held) held = false;
    g_rejected.clear();
    g_sinkChangeUnfinished = false;
    g_closeNeverAnswers.store(false);
    UpdateAny_locked();
  }
  // Threads waiting in Pass look at their gate again, find it open and go on.
  g_gateOpened.notify_all();
}

HRESULT Check(Op op) {
  if (!g_any.load(std::memory_order_acquire)) return S_OK;
  std::lock_guard<std::mutex> lock(g_mutex);
  Armed& a = g_armed[static_cast<int>(op)];
  if (a.times == 0) return S_OK;
  // Armed with 2, the count goes to 1 and then 0 over two failing calls, and the third call
  // returns S_OK.
  if (a.times > 0) --a.times;
  HRESULT hr = a.hr;
  UpdateAny_locked();
  return hr;
}

bool IsStreamRejected(DWORD index) {
  if (!g_any.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::find(g_rejected.begin(), g_rejected.end(), index) != g_rejected.end();
}

bool CloseNeverAnswers() { return g_closeNeverAnswers.load(); }

void Pass(Gate gate) {
  if (!g_any.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(g_mutex);
  const int i = static_cast<int>(gate);
  if (!g_held[i]) return;
  ++g_waiting[i];
  g_gateReached.notify_all();
  // The wait gives up g_mutex, so Release can take it. When the bound passes, the thread goes on
  // although the gate is still held.
  g_gateOpened.wait_for(lock, kGateBound, [i] { return !g_held[i]; });
  --g_waiting[i];
}

bool WaitUntilHeld(Gate gate, int threads, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(g_mutex);
  const int i = static_cast<int>(gate);
  // Counts the threads inside Pass at this moment; one that has timed out there no longer counts.
  return g_gateReached.wait_for(lock, bound, [i, threads] { return g_waiting[i] >= threads; });
}

// The sink announces an asynchronous state change: its bin, and the
// pipeline above it, then wait for the change to complete, which nothing
// does, as after the races this stands for.
void AfterPause(GstElement* pipeline) {
  if (!g_any.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_sinkChangeUnfinished) return;
    // Spent before the search below, so one pause uses it up even if no suitable sink turns up.
    g_sinkChangeUnfinished = false;
    UpdateAny_locked();
  }
  GstElement* sink = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (!sink && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    // The reference taken here keeps the sink alive after the reset below drops the one in the
    // value.
    if (GST_IS_BASE_SINK(element) && gst_base_sink_is_async_enabled(GST_BASE_SINK(element)))
      sink = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (!sink) return;
  // Lets the pipeline settle first, for five seconds at most; g_mutex is already released, so
  // other fault points are not held up meanwhile.
  gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
  gst_element_post_message(sink, gst_message_new_async_start(GST_OBJECT(sink)));
  gst_object_unref(sink);
}

}  // namespace wp::faults

namespace wp::faults {
namespace {

std::mutex g_messagesMutex;
std::vector<std::string> g_messages;

}  // namespace

void NoteGlibMessage(const char* domain, const char* message) {
  std::lock_guard<std::mutex> lock(g_messagesMutex);
  g_messages.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

std::vector<std::string> TakeGlibMessages() {
  std::lock_guard<std::mutex> lock(g_messagesMutex);
  // Leaves the list empty, so each message is handed out once.
  return std::exchange(g_messages, {});
}

}  // namespace wp::faults
