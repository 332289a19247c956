// The PulseAudio output: a GstAudioSink whose ring buffer thread writes each
// segment through libpulse's simple API, which blocks until the server takes
// it. A pause or a flush drops what the server still holds, so that the sound
// stops at once without corking the stream.
#include "pulse_output.h"

#include <gst/audio/gstaudiosink.h>
#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>

namespace wp {
namespace {

// The ring buffer's thread writes; the clock asks for the delay and a pause
// resets from other threads. `lock` keeps the stream from going while they
// use it; prepare and unprepare run while the ring buffer's thread is idle.
struct PulseOutput {
  GstAudioSink parent;
  gchar* server;         // set once, before the first state change
  GMutex lock;
  pa_simple* stream;     // between prepare and unprepare
  guint rate;
  guint frameBytes;
  guint64 bufferFrames;  // what the server is asked to hold
  gint failed;           // atomic: the server went away, reported once
};

struct PulseOutputClass {
  GstAudioSinkClass parent;
};

G_DEFINE_TYPE(PulseOutput, pulse_output, GST_TYPE_AUDIO_SINK)

PulseOutput* Self(gpointer object) { return reinterpret_cast<PulseOutput*>(object); }

// The formats libpulse takes as they are; audioconvert ahead of the output
// makes one of them.
constexpr char kCaps[] =
    "audio/x-raw, format=(string){ S16LE, S32LE, F32LE }, layout=(string)interleaved, "
    "rate=(int)[ 8000, 192000 ], channels=(int)[ 1, 32 ]";

pa_simple* Connect(PulseOutput* self, const pa_sample_spec& spec, const pa_channel_map* map,
                   const pa_buffer_attr* attr, int* error) {
  return pa_simple_new(self->server, "windowplay", PA_STREAM_PLAYBACK, nullptr, "playback", &spec,
                       map, attr, error);
}

// READY: the server answers. The stream made here only proves it.
gboolean Open(GstAudioSink* sink) {
  const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 2};
  int error = 0;
  pa_simple* probe = Connect(Self(sink), spec, nullptr, nullptr, &error);
  if (!probe) {
    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Could not reach the sound server."),
                      ("%s", pa_strerror(error)));
    return FALSE;
  }
  pa_simple_free(probe);
  return TRUE;
}

gboolean Close(GstAudioSink*) { return TRUE; }

gboolean Prepare(GstAudioSink* sink, GstAudioRingBufferSpec* ring) {
  PulseOutput* self = Self(sink);
  pa_sample_spec spec;
  switch (GST_AUDIO_INFO_FORMAT(&ring->info)) {
    case GST_AUDIO_FORMAT_S16LE: spec.format = PA_SAMPLE_S16LE; break;
    case GST_AUDIO_FORMAT_S32LE: spec.format = PA_SAMPLE_S32LE; break;
    case GST_AUDIO_FORMAT_F32LE: spec.format = PA_SAMPLE_FLOAT32LE; break;
    default: return FALSE;
  }
  spec.rate = GST_AUDIO_INFO_RATE(&ring->info);
  spec.channels = static_cast<uint8_t>(GST_AUDIO_INFO_CHANNELS(&ring->info));
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
  // The server holds what the ring buffer would: its latency is the sink's.
  const uint32_t segment = static_cast<uint32_t>(ring->segsize);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = segment * static_cast<uint32_t>(std::max(ring->segtotal, 1));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = segment;
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* stream = Connect(self, spec, &map, &attr, &error);
  if (!stream) {
    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Could not open a stream on the sound server."),
                      ("%s", pa_strerror(error)));
    return FALSE;
  }
  g_mutex_lock(&self->lock);
  self->stream = stream;
  self->rate = spec.rate;
  self->frameBytes = std::max(GST_AUDIO_INFO_BPF(&ring->info), 1);
  self->bufferFrames = attr.tlength / self->frameBytes;
  g_atomic_int_set(&self->failed, FALSE);
  g_mutex_unlock(&self->lock);
  return TRUE;
}

gboolean Unprepare(GstAudioSink* sink) {
  PulseOutput* self = Self(sink);
  g_mutex_lock(&self->lock);
  pa_simple* stream = self->stream;
  self->stream = nullptr;
  g_mutex_unlock(&self->lock);
  if (stream) pa_simple_free(stream);
  return TRUE;
}

// Blocks until the server has taken it all. Once the server has gone, the
// segments are dropped at the pace they would have played, so that the
// pipeline keeps time until it hears of the error.
gint Write(GstAudioSink* sink, gpointer data, guint length) {
  PulseOutput* self = Self(sink);
  int error = 0;
  if (!g_atomic_int_get(&self->failed) &&
      pa_simple_write(self->stream, data, length, &error) == 0)
    return static_cast<gint>(length);
  if (g_atomic_int_compare_and_exchange(&self->failed, FALSE, TRUE))
    GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("The sound server went away."),
                      ("%s", pa_strerror(error)));
  g_usleep(static_cast<gulong>(
      gst_util_uint64_scale(length / self->frameBytes, G_USEC_PER_SEC, self->rate)));
  return static_cast<gint>(length);
}

// What the server still holds, in frames: never more than it was asked to
// hold and a little, whatever libpulse's timing says.
guint Delay(GstAudioSink* sink) {
  PulseOutput* self = Self(sink);
  guint64 frames = 0;
  g_mutex_lock(&self->lock);
  int error = 0;
  if (self->stream && !g_atomic_int_get(&self->failed)) {
    const pa_usec_t latency = pa_simple_get_latency(self->stream, &error);
    if (latency != static_cast<pa_usec_t>(-1))
      frames = std::min(gst_util_uint64_scale(latency, self->rate, G_USEC_PER_SEC),
                        2 * self->bufferFrames);
  }
  g_mutex_unlock(&self->lock);
  return static_cast<guint>(frames);
}

// Also what a pause does: the server's sound goes, and a blocked write
// finds room.
void Reset(GstAudioSink* sink) {
  PulseOutput* self = Self(sink);
  int error = 0;
  g_mutex_lock(&self->lock);
  if (self->stream && !g_atomic_int_get(&self->failed)) pa_simple_flush(self->stream, &error);
  g_mutex_unlock(&self->lock);
}

void Finalize(GObject* object) {
  g_free(Self(object)->server);
  g_mutex_clear(&Self(object)->lock);
  G_OBJECT_CLASS(pulse_output_parent_class)->finalize(object);
}

void pulse_output_class_init(PulseOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "windowplay PulseAudio output", "Sink/Audio",
                                        "Plays sound on a PulseAudio server", "windowplay");
  GstCaps* caps = gst_caps_from_string(kCaps);
  gst_element_class_add_pad_template(element,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  GstAudioSinkClass* audio = GST_AUDIO_SINK_CLASS(klass);
  audio->open = Open;
  audio->close = Close;
  audio->prepare = Prepare;
  audio->unprepare = Unprepare;
  audio->write = Write;
  audio->delay = Delay;
  audio->reset = Reset;
}

void pulse_output_init(PulseOutput* self) {
  self->server = nullptr;
  g_mutex_init(&self->lock);
  self->stream = nullptr;
  self->rate = 48000;
  self->frameBytes = 1;
  self->bufferFrames = 0;
  self->failed = FALSE;
}

}  // namespace

GstElement* CreatePulseOutput(const std::string& server) {
  auto* output = static_cast<GstElement*>(g_object_new(pulse_output_get_type(), nullptr));
  Self(output)->server = g_strdup(server.c_str());
  return output;
}

}  // namespace wp
