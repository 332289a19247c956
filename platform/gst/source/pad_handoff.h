// Pads that a short-lived pipeline's streaming threads add (a demuxer's or
// parsebin's pad-added), handed to the thread that owns the pipeline to link.
//
// A streaming thread never adds to the pipeline itself: a branch added and
// linked while the owner changes the pipeline's state is missed by that
// change (its queue keeps streaming after the pipeline is down, and is then
// freed on its own thread), and links made while the bin sorts its
// elements make it see a loop. The owner does every change to the pipeline
// on its own thread, one after the other; a pad waits, blocked, until the
// owner has linked it. Once the owner takes the pipeline down, pads are no
// longer linked nor held: a demuxer adds pads while its state goes down,
// and one held then would hold its thread, which the change waits for.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace wp {

class PadHandoff {
 public:
  // `mutex` and `cond` are the ones the owner waits on: an offer wakes it.
  PadHandoff(std::mutex& mutex, std::condition_variable& cond) : mutex_(mutex), cond_(cond) {}
  ~PadHandoff();
  PadHandoff(const PadHandoff&) = delete;
  PadHandoff& operator=(const PadHandoff&) = delete;

  // Streaming thread, without `mutex` held: `pad`'s data and serialized
  // events wait until the owner has linked it (`target` goes to the owner's
  // link as it is). Once sealed, nothing: the pad stays unlinked.
  void Offer(GstPad* pad, gpointer target);

  // The owner, `lock` held on `mutex`: links every pad offered so far with
  // `link` (called with the lock let go) and lets its data through.
  using Link = std::function<void(GstPad* pad, gpointer target)>;
  void Serve_locked(std::unique_lock<std::mutex>& lock, const Link& link);
  bool pending_locked() const { return !sealed_ && !pending_.empty(); }

  // The owner waits until `done()` holds (under `mutex`) or `deadline`
  // passes, linking pads as they come; true when `done()` held.
  bool WaitServing(std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& done, const Link& link);

  // The owner, before the pipeline goes down: nothing is linked any more,
  // and pads still waiting are let go, unlinked.
  void Seal();

 private:
  struct Offered {
    GstPad* pad;  // referenced
    gpointer target;
    gulong block;
  };
  void Unblock(std::vector<Offered>& offered);

  std::mutex& mutex_;
  std::condition_variable& cond_;
  bool sealed_ = false;              // under mutex_
  std::vector<Offered> pending_;     // under mutex_: offered, not linked yet
};

}  // namespace wp
