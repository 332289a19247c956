// Watches a pipeline while it opens: when its source last delivered data,
// and whether every stream its demuxer found has already ended. A pipeline
// that goes a whole bound without data and is still not ready never will
// be: its source has stalled (a server gone silent, a file cut short or
// still being written), or its streams ended before anything could be shown.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <memory>

namespace wp {

class OpeningWatch {
 public:
  enum class Verdict {
    Stalled,  // the source has more to give, or nothing is known of it
    Ended,    // every stream the demuxer found has reached its end
  };
  // Called at most once, on GStreamer's clock thread, and never once Stop
  // has returned.
  using Expired = std::function<void(Verdict)>;

  OpeningWatch(std::chrono::milliseconds bound, Expired expired);
  ~OpeningWatch();
  OpeningWatch(const OpeningWatch&) = delete;
  OpeningWatch& operator=(const OpeningWatch&) = delete;

  // Watches `pipeline`'s elements, those it has and those added to it
  // later, and starts counting the bound.
  void Start(GstElement* pipeline);
  // Any thread; idempotent. The probes left on the pads remove themselves.
  void Stop();

  // What GStreamer's threads share with the watch.
  struct State;

 private:

  static void OnElementAdded(GstBin* bin, GstBin* sub, GstElement* element, gpointer data);
  static void OnDemuxerPad(GstElement* element, GstPad* pad, gpointer data);
  static GstPadProbeReturn OnData(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static GstPadProbeReturn OnDemuxerEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static gboolean OnTick(GstClock* clock, GstClockTime time, GstClockID id, gpointer data);
  static void Watch(const std::shared_ptr<State>& state, GstElement* element);

  std::shared_ptr<State> state_;
  GstClock* clock_ = nullptr;
  GstClockID tick_ = nullptr;
};

}  // namespace wp
