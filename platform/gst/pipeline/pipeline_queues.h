// The decoder bin's queues while a pipeline is readied. decodebin3 sizes its
// multiqueue by the time between its streams' data, measured on the streams
// that have data: a stream whose first data comes well after the others' (a
// program stream's sound, whose pad the demuxer adds at its first packet; a
// recorder's sound that starts seconds after its picture) finds the others'
// queues full and the demuxer stopped before it reaches it, and the pipeline
// never prerolls. A queue that fills while a stream has had no data yet
// holds up to the spread of starts a source may have (kStreamStartSpread)
// instead, until the pipeline is ready; a file whose streams all come at
// once is read no further ahead than the decoder bin would.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <memory>

namespace wp {

class OpeningQueues {
 public:
  // Watches the multiqueues of `decodebin` (decodebin3's, which size
  // themselves by interleave) for a pipeline that plays `streams` streams.
  OpeningQueues(GstElement* decodebin, size_t streams);
  ~OpeningQueues();
  OpeningQueues(const OpeningQueues&) = delete;
  OpeningQueues& operator=(const OpeningQueues&) = delete;

  // The pipeline is ready, or going: the queues size themselves again and
  // are no longer watched. Idempotent.
  void Release();

  struct State;  // what the streaming threads share with it

 private:
  static void OnQueuePad(GstElement* queue, GstPad* pad, gpointer data);
  static GstPadProbeReturn OnFirstData(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static void OnOverrun(GstElement* queue, gpointer data);

  std::shared_ptr<State> state_;
};

}  // namespace wp
