// playbin driven in-process, as an application using GStreamer directly
// would: the time its equivalents of the library's control calls take to
// return. Fake sinks that keep real time, like the library with window 0.
//
//   wp_bench_playbin_controls FILE ITERATIONS
//
// pause: set_state(PAUSED); play: set_state(PLAYING); stop: set_state(PAUSED)
// and a flushing seek to 0 (what the library's stop does); position:
// query_position. Same mix, order and spacing as the bench host's controls
// mode; after each call (untimed) the state change is also waited for, so
// that every call meets a settled pipeline.
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

struct Timings {
  std::vector<int64_t> ns;
  template <class F>
  void Time(F call) {
    const int64_t t0 = BenchNowNs();
    call();
    ns.push_back(BenchNowNs() - t0);
  }
  void Print(const char* name) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    const size_t p99 = std::min(ns.size() - 1, ns.size() * 99 / 100);
    std::string key = std::string("call.") + name;
    BenchValue((key + ".p50_us").c_str(), ns[ns.size() / 2] / 1000.0);
    BenchValue((key + ".p99_us").c_str(), ns[p99] / 1000.0);
  }
};

GstElement* Sink(const char* factory) {
  GstElement* sink = gst_element_factory_make(factory, nullptr);
  if (sink) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE ITERATIONS\n", argv[0]);
    return 2;
  }
  gst_init(&argc, &argv);
  const int iterations = std::max(20, atoi(argv[2]));
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* video = Sink("fakevideosink");
  GstElement* audio = Sink("fakeaudiosink");
  gchar* uri = gst_filename_to_uri(argv[1], nullptr);
  if (!playbin || !video || !audio || !uri) {
    printf("wp error setup\n");
    return 1;
  }
  g_object_set(playbin, "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
  g_free(uri);

  GstBus* bus = gst_element_get_bus(playbin);
  gst_element_set_state(playbin, GST_STATE_PLAYING);
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
  if (!msg || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ASYNC_DONE) {
    printf("wp error preroll\n");
    return 1;
  }
  gst_message_unref(msg);
  gst_bus_set_flushing(bus, TRUE);  // nobody reads it from here on

  const int kCallsPerCycle = 20, kSettleUs = 5000, kStopSettleUs = 50000;
  const int cycles = iterations / kCallsPerCycle;
  auto settle = [&](int us) {
    gst_element_get_state(playbin, nullptr, nullptr, 5 * GST_SECOND);
    usleep(us);
  };
  Timings position;
  for (int i = 0; i < iterations - 4 * cycles; ++i) {
    position.Time([&] {
      gint64 pos = 0;
      gst_element_query_position(playbin, GST_FORMAT_TIME, &pos);
    });
  }
  Timings pause, play, stop;
  auto toPlaying = [&] { gst_element_set_state(playbin, GST_STATE_PLAYING); };
  for (int i = 0; i < cycles; ++i) {
    pause.Time([&] { gst_element_set_state(playbin, GST_STATE_PAUSED); });
    settle(kSettleUs);
    play.Time(toPlaying);
    settle(kSettleUs);
    stop.Time([&] {
      gst_element_set_state(playbin, GST_STATE_PAUSED);
      gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                              GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    });
    settle(kStopSettleUs);
    play.Time(toPlaying);
    settle(kSettleUs);
  }
  position.Print("position");
  pause.Print("pause");
  play.Print("play");
  stop.Print("stop");
  fflush(stdout);
  _exit(0);
}
