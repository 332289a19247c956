// The sound outputs, tried in order: a PulseAudio server, an ALSA device,
// else a null output that keeps real time.
#include "sound_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log.h"
#include "pulse_output.h"

namespace wp {
namespace {

bool SocketExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The PulseAudio server a client would reach, as libpulse takes its
// address; empty when there is none. Only where a socket is there: asked for the
// default server, libpulse spawns a daemon when none answers.
std::string FindPulseServer() {
  if (const char* server = NonEmptyEnv("PULSE_SERVER")) return server;
  // Where libpulse looks for the user's server, in its order.
  std::string runtime;
  if (const char* path = NonEmptyEnv("PULSE_RUNTIME_PATH")) {
    runtime = path;
  } else if (const char* xdg = NonEmptyEnv("XDG_RUNTIME_DIR")) {
    runtime = std::string(xdg) + "/pulse";
  } else {
    runtime = "/run/user/" + std::to_string(getuid()) + "/pulse";
  }
  for (const std::string& socket : {runtime + "/native", std::string("/var/run/pulse/native")})
    if (SocketExists(socket)) return "unix:" + socket;
  return "";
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

// `sink` (floating) if its device opened: READY is where one that cannot
// open fails. It goes back to NULL, so a sink that is never used disposes
// cleanly.
GstElement* OpenSink(GstElement* sink) {
  if (!sink) return nullptr;
  gst_object_ref_sink(sink);
  const bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(sink, GST_STATE_NULL);
  if (!opened) {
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

// The pipeline keeps time by the system clock, never by the sound output's:
// the output follows it (skew slaving), dropping or padding what the server
// did not play in time. A PulseAudio null sink with rewinds reads nothing
// for up to 2 s after a stream starts or resumes: a pipeline clocked by its
// sound output stood still all that time.
void FollowSystemClock(GstElement* output) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(output), "provide-clock"))
    g_object_set(output, "provide-clock", FALSE, nullptr);
}

GstElement* OpenPulse() {
  const std::string server = FindPulseServer();
  if (server.empty()) return nullptr;
  GstElement* output = OpenSink(CreatePulseOutput(server));
  if (!output) WP_LOG_INFO("the PulseAudio server at %s did not open", server.c_str());
  return output;
}

GstElement* OpenAlsa() {
  return AlsaPlaybackDeviceExists() ? OpenSink(gst_element_factory_make("alsasink", nullptr))
                                    : nullptr;
}

struct SoundOutput {
  const char* name;       // as the log names it
  GstElement* (*open)();  // the output (a reference of the caller's), or null: not there or not opened
};

// Tried in this order; the first that opens plays the sound. The last
// always opens where GStreamer's core elements are.
constexpr SoundOutput kSoundOutputs[] = {
    {"PulseAudio", OpenPulse},
    {"ALSA", OpenAlsa},
    {"none: sound is timed and dropped", NullSink},
};

}  // namespace

GstElement* OpenSoundOutput() {
  for (const SoundOutput& candidate : kSoundOutputs) {
    if (GstElement* output = candidate.open()) {
      WP_LOG_INFO("sound output: %s", candidate.name);
      FollowSystemClock(output);
      return output;
    }
  }
  return nullptr;
}

}  // namespace wp
