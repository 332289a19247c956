// The video processor of a topology's branch, as the pipeline plays it:
// the frames turned before the renderer, deinterlaced first when they are
// interlaced (a turned field is no field).
#include "log.h"
#include "deinterlace.h"
#include "pipeline_shared.h"

namespace wp {
namespace {

// videoflip's directions for a clockwise turn.
int DirectionOf(UINT32 rotation) {
  switch (rotation) {
    case 90:
      return 1;  // GST_VIDEO_ORIENTATION_90R
    case 180:
      return 2;  // GST_VIDEO_ORIENTATION_180
    case 270:
      return 3;  // GST_VIDEO_ORIENTATION_90L
    default:
      return 0;
  }
}

}  // namespace

GstElement* MakeVideoProcessor(UINT32 rotation) {
  const int direction = DirectionOf(rotation);
  if (direction == 0) return nullptr;
  GstElement* bin = gst_bin_new(nullptr);
  GstElement* flip = gst_element_factory_make("videoflip", nullptr);
  if (!bin || !flip) {
    WP_LOG_WARNING("frames drawn as stored: no videoflip to turn them %u degrees",
                    static_cast<unsigned>(rotation));
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    if (flip) gst_object_unref(gst_object_ref_sink(flip));
    return nullptr;
  }
  // Set, not read from the stream's tags: the topology says how far.
  g_object_set(flip, "video-direction", direction, nullptr);
  gst_bin_add(GST_BIN(bin), flip);
  GstPad* in = gst_element_get_static_pad(flip, "sink");
  GstPad* out = gst_element_get_static_pad(flip, "src");
  GstPad* ghostIn = gst_ghost_pad_new("sink", in);
  DeinterlaceWhenInterlaced(ghostIn);
  gst_element_add_pad(bin, ghostIn);
  gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
  gst_object_unref(in);
  gst_object_unref(out);
  return bin;
}

}  // namespace wp
