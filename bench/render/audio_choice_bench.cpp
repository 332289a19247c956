// What choosing the sound output costs: CreateSink of the audio renderer,
// in the environment it runs in (PULSE_SERVER set or not).
//   audio_choice_bench [times]
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio_renderer.h"

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const int times = argc > 1 ? std::atoi(argv[1]) : 20;
  auto renderer = wp::CreateAudioRenderer();
  std::vector<double> ms;
  const char* output = "?";
  for (int i = 0; i < times; ++i) {
    const auto start = std::chrono::steady_clock::now();
    GstElement* sink = renderer->CreateSink();
    // The clock stops before the null check and the name lookup below, so the figure covers
    // CreateSink alone.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!sink) return 1;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      // The name belongs to the factory, not to the sink, so it can still be printed after the
      // sink is released.
      output = GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item))));
      g_value_unset(&item);
    }
    gst_iterator_free(it);
    // If the sink's reference is still floating, ref_sink takes it over without adding one, and
    // the unref then drops the last.
    gst_object_unref(gst_object_ref_sink(sink));
  }
  std::sort(ms.begin(), ms.end());
  // With 20 times the median is ms[10], the upper of the two middle values.
  std::printf("audio output %s: choosing took median %.2f ms, worst %.2f ms (%d times)\n", output,
              ms[ms.size() / 2], ms.back(), times);
  return 0;
}
