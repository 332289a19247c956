/*
 * Handles a pipeline's messages synchronously, on whichever thread posts them, so none waits in
 * the bus queue. Signal connections may be added from several threads and gather in one list under
 * a mutex. Stop empties that list once the pipeline has stopped.
 */
#include "short_lived_pipeline.h"

#include "stop_pipeline.h"
#include "streaming_threads.h"

namespace wp {

ShortLivedPipeline::ShortLivedPipeline(const char* name, OnMessage onMessage, gpointer data)
    : pipeline_(gst_pipeline_new(name)),
      bus_(gst_element_get_bus(pipeline_)),
      onMessage_(onMessage),
      data_(data) {
  gst_bus_set_sync_handler(bus_, OnBusMessage, this, nullptr);
}

GstBusSyncReply ShortLivedPipeline::OnBusMessage(GstBus*, GstMessage* message, gpointer self) {
  auto* owner = static_cast<ShortLivedPipeline*>(self);
  UseOwnStreamingThreads(message);
  owner->onMessage_(message, owner->data_);
  // A dropped message is the handler's to free: it holds its source, and so
  // the whole pipeline, until then.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void ShortLivedPipeline::Connect(gpointer instance, const char* signal, GCallback callback,
                                 gpointer data) {
  const gulong id = g_signal_connect(instance, signal, callback, data);
  if (!id) return;
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  // The reference keeps the instance valid for the disconnect in Stop, even if the pipeline has
  // let go of the element by then.
  connections_.push_back(Connection{G_OBJECT(g_object_ref(instance)), id});
}

PadHandoff& ShortLivedPipeline::HandOffPads(std::mutex& mutex, std::condition_variable& cond) {
  // A second call would destroy the first handoff and leave references to it dangling.
  return pads_.emplace(mutex, cond);
}

void ShortLivedPipeline::Stop() {
  // Null after a first Stop, which makes the destructor's call harmless.
  if (!pipeline_) return;
  if (pads_) pads_->Seal();
  StopPipeline(pipeline_);
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    // Swapped out so that disconnecting and unreferencing run without the mutex held.
    connections.swap(connections_);
  }
  for (const Connection& c : connections) {
    g_signal_handler_disconnect(c.instance, c.id);
    g_object_unref(c.instance);
  }
  gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
  gst_object_unref(bus_);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  bus_ = nullptr;
}

}  // namespace wp
