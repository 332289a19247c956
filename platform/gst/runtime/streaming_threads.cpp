#include "streaming_threads.h"

#include <mutex>

#include "glib_messages.h"

namespace wp {
namespace {

std::mutex g_poolMutex;
GstTaskPool* g_pool = nullptr;  // never freed: its threads may outlive static destruction

GstTaskPool* Pool() {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (!g_pool) {
    g_pool = gst_task_pool_new();
    gst_object_ref_sink(g_pool);
    GError* error = nullptr;
    gst_task_pool_prepare(g_pool, &error);
    if (error) g_error_free(error);
  }
  return GST_TASK_POOL(gst_object_ref(g_pool));
}

}  // namespace

void UseOwnStreamingThreads(GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return;
  GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
  gst_message_parse_stream_status(message, &type, nullptr);
  // Entering and leaving are posted from the streaming thread itself.
  if (type == GST_STREAM_STATUS_TYPE_ENTER) SetLibraryThread(true);
  if (type == GST_STREAM_STATUS_TYPE_LEAVE) SetLibraryThread(false);
  if (type != GST_STREAM_STATUS_TYPE_CREATE) return;
  const GValue* value = gst_message_get_stream_status_object(message);
  if (!value || !G_VALUE_HOLDS(value, GST_TYPE_TASK)) return;
  GstTaskPool* pool = Pool();
  gst_task_set_pool(GST_TASK(g_value_get_object(value)), pool);
  gst_object_unref(pool);
}

void RenewStreamingThreads() {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  g_pool = nullptr;  // the parent's, left as it is: it waits for threads that are not here
}

}  // namespace wp
