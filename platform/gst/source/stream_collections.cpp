/*
 * Puts a probe on a pad that drops each stream collection event going downstream and passes other
 * downstream events on unchanged.
 */
#include "stream_collections.h"

namespace wp {
namespace {

GstPadProbeReturn DropCollection(GstPad*, GstPadProbeInfo* info, gpointer) {
  return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_COLLECTION
             ? GST_PAD_PROBE_DROP
             : GST_PAD_PROBE_OK;
}

}  // namespace

void DropStreamCollections(GstPad* pad) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, DropCollection, nullptr, nullptr);
}

}  // namespace wp
