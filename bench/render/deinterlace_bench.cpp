// What deinterlacing costs the video renderer, and what it costs a
// progressive stream: nothing, since the renderer puts no element in its
// path. Each clip is decoded and played in real time into the renderer's
// own sink, drawing into a 1920x1080 window; the figure is this process's
// CPU per second of the clip, the median of the runs. Needs DISPLAY.
//   deinterlace_bench PROGRESSIVE.mp4 INTERLACED.ts [runs]
// Rows:
//   progressive                 as the renderer takes it
//   progressive, deinterlacer   a deinterlacer always in its path, as a
//                               renderer that did not look at the caps
//                               would have it
//   interlaced                  deinterlaced by the renderer
#include <gst/gst.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "video_renderer.h"

namespace {

xcb_window_t MakeWindow(xcb_connection_t* c, int width, int height) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    bool exposed = (e->response_type & 0x7f) == XCB_EXPOSE;
    free(e);
    if (exposed) break;
  }
  return window;
}

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The decoder's video pad goes to `head`; its other pads are drained.
struct Link {
  GstElement* pipeline;
  GstElement* head;
};

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  const bool video = caps && !gst_caps_is_empty(caps) &&
                     g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)),
                                      "video/x-raw");
  if (caps) gst_caps_unref(caps);
  GstElement* target = link->head;
  if (!video) {
    target = gst_element_factory_make("fakesink", nullptr);
    g_object_set(target, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(link->pipeline), target);
    gst_element_sync_state_with_parent(target);
  }
  GstPad* sinkPad = gst_element_get_static_pad(target, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// CPU seconds per second of the clip, played once to its end; < 0 on an error.
double PlayOnce(wp::VideoRenderer& renderer, const char* path, bool deinterlacer) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
  GstElement* sink = renderer.CreateSink();
  g_object_set(source, "location", path, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, decoder, sink, nullptr);
  gst_element_link(source, decoder);
  Link link{pipeline, sink};
  if (deinterlacer) {
    link.head = gst_element_factory_make("deinterlace", nullptr);
    gst_bin_add(GST_BIN(pipeline), link.head);
    gst_element_link(link.head, sink);
  }
  g_signal_connect(decoder, "pad-added", G_CALLBACK(OnPadAdded), &link);

  const double cpuStart = CpuSeconds();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double cpu = CpuSeconds() - cpuStart;
  gint64 duration = 0;
  const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS &&
                  gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  renderer.Detach();
  return ok ? cpu / (static_cast<double>(duration) / GST_SECOND) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: deinterlace_bench PROGRESSIVE.mp4 INTERLACED.ts [runs]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const xcb_window_t window = MakeWindow(c, 1920, 1080);
  auto renderer =
      wp::CreateVideoRenderer(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)));

  struct Row {
    const char* name;
    const char* path;
    bool deinterlacer;
    std::vector<double> figures;
  };
  std::vector<Row> rows = {{"progressive", argv[1], false, {}},
                           {"progressive, deinterlacer", argv[1], true, {}},
                           {"interlaced", argv[2], false, {}}};
  // Round-robin: a machine busy for a while weighs on every row alike.
  for (int run = 0; run < runs; ++run)
    for (Row& row : rows) row.figures.push_back(PlayOnce(*renderer, row.path, row.deinterlacer));

  std::printf("| clip, path | CPU s per media s (median of %d) |\n|---|---|\n", runs);
  int status = 0;
  for (Row& row : rows) {
    std::sort(row.figures.begin(), row.figures.end());
    const double median = row.figures[row.figures.size() / 2];
    if (row.figures.front() < 0) status = 1;
    std::printf("| %s | %.3f |\n", row.name, median);
  }
  renderer->Shutdown();
  renderer.reset();
  xcb_disconnect(c);
  return status;
}
