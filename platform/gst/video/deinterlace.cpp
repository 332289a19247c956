#include "deinterlace.h"

#include <gst/video/video.h>

#include "log.h"

namespace wp {
namespace {

bool Interlaced(GstCaps* caps) {
  GstVideoInfo info;
  return caps && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_IS_INTERLACED(&info);
}

// On the streaming thread, while the caps event is held at the ghost pad:
// once the ghost pad targets the deinterlacer, the event and the sticky
// events before it (stream-start) go to the deinterlacer first, in order.
void InsertDeinterlacer(GstPad* ghost, GstCaps* caps) {
  GstElement* bin = gst_pad_get_parent_element(ghost);
  GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghost));
  GstElement* deinterlacer =
      bin && target ? gst_element_factory_make("deinterlace", nullptr) : nullptr;
  if (!deinterlacer) {
    WP_LOG_WARNING("interlaced frames drawn as they are: no deinterlacer for %" GST_PTR_FORMAT,
                   caps);
  } else {
    gst_bin_add(GST_BIN(bin), deinterlacer);
    GstPad* in = gst_element_get_static_pad(deinterlacer, "sink");
    GstPad* out = gst_element_get_static_pad(deinterlacer, "src");
    // Ready for the event before the ghost pad sends it there.
    const bool placed = gst_element_sync_state_with_parent(deinterlacer) &&
                        gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), in) &&
                        gst_pad_link(out, target) == GST_PAD_LINK_OK;
    if (placed) {
      WP_LOG_INFO("deinterlacing %" GST_PTR_FORMAT, caps);
    } else {
      // The bin is going down, or will not take it: as it was.
      WP_LOG_WARNING("interlaced frames drawn as they are: the deinterlacer could not be placed");
      gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target);
      gst_element_set_locked_state(deinterlacer, TRUE);
      gst_element_set_state(deinterlacer, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(bin), deinterlacer);
    }
    gst_object_unref(in);
    gst_object_unref(out);
  }
  if (target) gst_object_unref(target);
  if (bin) gst_object_unref(bin);
}

GstPadProbeReturn OnEvent(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  if (!Interlaced(caps)) return GST_PAD_PROBE_OK;
  InsertDeinterlacer(pad, caps);
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

void DeinterlaceWhenInterlaced(GstPad* ghost) {
  gst_pad_add_probe(ghost, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnEvent, nullptr, nullptr);
}

}  // namespace wp
