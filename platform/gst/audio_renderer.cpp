// The audio renderer: the first sound output that opens, else a null output
// that keeps real time.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "renderers.h"

namespace wp {
namespace {

bool SocketExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Only try PulseAudio where a server can answer: a connection attempt to no
// server may try to spawn one.
bool PulseServerLikely() {
  if (std::getenv("PULSE_SERVER")) return true;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
    if (SocketExists(std::string(runtime) + "/pulse/native")) return true;
  if (SocketExists("/run/user/" + std::to_string(getuid()) + "/pulse/native")) return true;
  return SocketExists("/var/run/pulse/native");
}

// ALSA prints on stderr when it has no card: look for a playback device first.
bool AlsaPlaybackDeviceExists() {
  for (int card = 0; card < 8; ++card)
    for (int dev = 0; dev < 8; ++dev) {
      std::string path = "/dev/snd/pcmC" + std::to_string(card) + "D" + std::to_string(dev) + "p";
      if (access(path.c_str(), F_OK) == 0) return true;
    }
  return false;
}

// A sink brought to READY, which is where a device that cannot open fails.
GstElement* OpenSink(const char* factory) {
  GstElement* sink = gst_element_factory_make(factory, nullptr);
  if (!sink) return nullptr;
  gst_object_ref_sink(sink);
  if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return nullptr;
  }
  return sink;
}

GstElement* NullSink() {
  GstElement* sink = gst_element_factory_make("fakeaudiosink", nullptr);
  if (!sink) sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return nullptr;
  g_object_set(sink, "sync", TRUE, nullptr);
  gst_object_ref_sink(sink);
  return sink;
}

class AudioRenderer final : public Renderer {
 public:
  GstElement* CreateSink() override {
    GstElement* output = nullptr;
    if (PulseServerLikely()) output = OpenSink("pulsesink");
    if (!output && AlsaPlaybackDeviceExists()) output = OpenSink("alsasink");
    if (!output) output = NullSink();
    if (!output) return nullptr;

    GstElement* bin = gst_bin_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!convert || !resample) {
      if (convert) gst_object_unref(convert);
      if (resample) gst_object_unref(resample);
      gst_object_unref(bin);
      gst_element_set_state(output, GST_STATE_NULL);
      gst_object_unref(output);
      return nullptr;
    }
    gst_bin_add_many(GST_BIN(bin), convert, resample, output, nullptr);
    gst_object_unref(output);  // the bin holds it now
    gst_element_link_many(convert, resample, output, nullptr);
    GstPad* pad = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
    return bin;
  }

  void Detach() override {}
  void Shutdown() override {}
};

}  // namespace

std::shared_ptr<Renderer> CreateAudioRenderer() { return std::make_shared<AudioRenderer>(); }

}  // namespace wp
