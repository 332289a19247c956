#include "pad_handoff.h"

#include <utility>

namespace wp {
namespace {

// Blocks the pad while installed; what it blocks is let through once removed.
GstPadProbeReturn Hold(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }

}  // namespace

PadHandoff::~PadHandoff() { Seal(); }

void PadHandoff::Offer(GstPad* pad, gpointer target) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sealed_) return;
  }
  // Blocked before it is handed over, so that no data gets by unlinked; the
  // pad's lock is never taken under ours.
  const gulong block =
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, Hold, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sealed_) {
      pending_.push_back(Offered{GST_PAD(gst_object_ref(pad)), target, block});
      cond_.notify_all();
      return;
    }
  }
  // Sealed meanwhile: this thread is not held, the pad is let go here.
  if (block) gst_pad_remove_probe(pad, block);
}

void PadHandoff::Serve_locked(std::unique_lock<std::mutex>& lock, const Link& link) {
  while (pending_locked()) {
    std::vector<Offered> offered;
    offered.swap(pending_);
    // Linking posts state changes to the bus, whose handler takes `mutex`.
    lock.unlock();
    for (Offered& o : offered) link(o.pad, o.target);
    Unblock(offered);
    lock.lock();
  }
}

bool PadHandoff::WaitServing(std::chrono::steady_clock::time_point deadline,
                             const std::function<bool()>& done, const Link& link) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Serve_locked(lock, link);
    if (done()) return true;
    if (!cond_.wait_until(lock, deadline, [&] { return done() || pending_locked(); })) return false;
  }
}

void PadHandoff::Seal() {
  std::vector<Offered> offered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sealed_ = true;
    offered.swap(pending_);
  }
  Unblock(offered);
}

void PadHandoff::Unblock(std::vector<Offered>& offered) {
  for (Offered& o : offered) {
    if (o.block) gst_pad_remove_probe(o.pad, o.block);
    gst_object_unref(o.pad);
  }
  offered.clear();
}

}  // namespace wp
