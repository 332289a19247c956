// A pipeline that lives for one call on the thread that makes it (the
// probe, the length reader, the range check): it owns the pipeline, the
// handler of its bus, the signal connections made on its elements and,
// where its streaming threads add pads, the handoff of those pads to its
// thread; and it takes them down in one order, each step once nothing can
// still need it:
//
//   1. the pad handoff is sealed: every branch is in the pipeline before
//      its state goes down, and so goes down with it (pad_handoff.h);
//   2. the pipeline goes to NULL, and any task still on a pad is stopped
//      (stop_pipeline.h): no streaming thread is left;
//   3. the signal handlers are disconnected: nothing calls back into what
//      their data points at from here on;
//   4. the bus handler is removed;
//   5. the pipeline is released, on this thread, with no thread of its own
//      left to free it on.
#pragma once

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "pad_handoff.h"

namespace wp {

class ShortLivedPipeline {
 public:
  // Called for each message, on the thread that posts it, the streaming
  // threads' pool already chosen (streaming_threads.h); the message is
  // dropped after it, as nothing else reads the bus.
  using OnMessage = void (*)(GstMessage* message, gpointer data);

  // A new pipeline named `name`, its bus handled by `onMessage` with `data`.
  ShortLivedPipeline(const char* name, OnMessage onMessage, gpointer data);
  ~ShortLivedPipeline() { Stop(); }
  ShortLivedPipeline(const ShortLivedPipeline&) = delete;
  ShortLivedPipeline& operator=(const ShortLivedPipeline&) = delete;

  GstElement* get() const { return pipeline_; }
  GstBin* bin() const { return GST_BIN(pipeline_); }

  // Any thread (a streaming thread's deep-element-added too), until Stop:
  // `callback` with `data` on `signal` of `instance`, disconnected at step 3.
  void Connect(gpointer instance, const char* signal, GCallback callback, gpointer data);

  // Where the streaming threads' pads go to be linked by this thread; made
  // once, before the pipeline starts, on the owner's `mutex` and `cond`.
  PadHandoff& HandOffPads(std::mutex& mutex, std::condition_variable& cond);

  // The order above; once, on the thread that made it. Nothing of the
  // pipeline may be used afterwards.
  void Stop();

 private:
  struct Connection {
    GObject* instance;  // referenced
    gulong id;
  };
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);

  GstElement* pipeline_;
  GstBus* bus_;
  const OnMessage onMessage_;
  const gpointer data_;
  std::optional<PadHandoff> pads_;
  std::mutex connectionsMutex_;
  std::vector<Connection> connections_;  // under connectionsMutex_
};

}  // namespace wp
