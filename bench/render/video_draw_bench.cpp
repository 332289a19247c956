// What a frame costs the video renderer: converting a decoded frame into
// the window's format at its letterboxed size, and putting it, measured on
// the presenter the appsink feeds. Needs DISPLAY (Xvfb will do).
//   video_draw_bench [frame WxH] [converter threads] [frames]
//   video_draw_bench 1920x1080 4 300
#include <gst/gst.h>
#include <gst/video/video.h>
#include <poll.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "video_presenter.h"

namespace {

// A mapped 1920x1080 window on a connection of the bench's own.
xcb_window_t MakeWindow(xcb_connection_t* c, int width, int height) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the mask bits: back pixel, override redirect, event mask.
  // Override redirect keeps a window manager from resizing the window, so the measured size stays
  // as asked.
  const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  xcb_flush(c);
  // Waiting for the first Expose means drawing starts on a window that is already visible. The
  // flush before it is needed, as the requests could otherwise sit in the buffer while this
  // blocks. A broken connection returns null and ends the loop.
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    bool exposed = (e->response_type & 0x7f) == XCB_EXPOSE;
    free(e);
    if (exposed) break;
  }
  return window;
}

// A frame with a gradient, different each time so nothing is skipped.
GstSample* MakeFrame(GstCaps* caps, const GstVideoInfo& info, int seed) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstVideoFrame frame;
  gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_WRITE);
  for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
    // Fills the whole stride, padding included, and wraps at 256: x 250, y 10 and seed 1 give 267,
    // stored as 11.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < stride; ++x)
        data[y * stride + x] = static_cast<uint8_t>(x + y + seed * 7);
  }
  gst_video_frame_unmap(&frame);
  // The sample holds its own references to buffer and caps, so the buffer's is dropped here while
  // the caps stay the caller's.
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  return sample;
}

// User plus system time over all threads of the process, so converter threads count too. Only the
// difference between two calls is used.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  int width = 1920, height = 1080;
  // Text that does not parse leaves the defaults in place.
  if (argc > 1) std::sscanf(argv[1], "%dx%d", &width, &height);
  const unsigned threads =
      argc > 2 ? std::atoi(argv[2]) : wp::VideoPresenter::kDefaultConverterThreads;
  const int frames = argc > 3 ? std::atoi(argv[3]) : 300;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const xcb_window_t window = MakeWindow(c, 1920, 1080);

  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
  info.fps_n = 30;
  info.fps_d = 1;
  GstCaps* caps = gst_video_info_to_caps(&info);
  std::vector<GstSample*> pool;
  // Made before the timing starts, so filling frames costs the measured loop nothing.
  for (int i = 0; i < 8; ++i) pool.push_back(MakeFrame(caps, info, i));

  {
    // The enclosing block destroys the presenter before the samples, the caps and the window's
    // connection are released.
    wp::VideoPresenter presenter(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), threads);
    const uint64_t sink = presenter.BeginSink();
    std::vector<double> ms;
    const int warmup = 10;
    double cpuStart = 0;
    for (int i = 0; i < warmup + frames; ++i) {
      // Taken after the ten warmup frames, so CPU time and wall times cover the same frames.
      if (i == warmup) cpuStart = CpuSeconds();
      // The pool keeps its own reference because frames come round again: frame 8 is pool[0] once
      // more.
      GstSample* sample = gst_sample_ref(pool[i % pool.size()]);
      const auto start = std::chrono::steady_clock::now();
      presenter.Present(sink, sample);
      const auto end = std::chrono::steady_clock::now();
      if (i >= warmup) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Read before sorting and printing, which would otherwise be charged to the frames.
    const double cpu = CpuSeconds() - cpuStart;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("I420 %dx%d -> BGRx window 1920x1080, %u converter thread(s), %d frames\n", width,
                height, threads, frames);
    // With 300 frames the median is index 150 and p95 index 285 of the sorted times.
    std::printf("  per frame (convert + put): median %.2f ms, mean %.2f ms, p95 %.2f ms\n",
                ms[ms.size() / 2], sum / ms.size(), ms[ms.size() * 95 / 100]);
    // Can exceed the time per frame above when several threads work at once: 1.5 s of CPU over 300
    // frames prints 5.00 ms.
    std::printf("  CPU of this process per frame: %.2f ms (X server's own share not included)\n",
                cpu * 1000 / frames);
  }
  for (GstSample* s : pool) gst_sample_unref(s);
  gst_caps_unref(caps);
  xcb_disconnect(c);
  return 0;
}
