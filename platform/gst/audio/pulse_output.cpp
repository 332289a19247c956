// The PulseAudio output: a GstAudioSink whose ring buffer thread hands each
// segment to a small queue, and a writer thread of its own that writes the
// queue through libpulse's simple API, which blocks until the server takes
// it. The ring buffer's thread waits for room in the queue, but never past
// the time what it handed over would have played: a server that stops
// reading (a null sink with rewinds does, for up to 2 s) costs the oldest
// sound in the queue instead of holding up the pipeline, whose end then
// comes on time. A pause or a flush drops what the queue and the server
// still hold, so that the sound stops at once without corking the stream.
#include "pulse_output.h"

#include <gst/audio/gstaudiosink.h>
#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pulse_volume.h"

namespace wp {
namespace {

// The ring buffer's thread writes into the queue, the writer empties it, the
// clock asks for the delay and a pause resets from other threads: `lock`
// guards the queue and keeps the stream from going while they use it. No
// libpulse call is made by the writer with `lock` held.
struct PulseOutput {
  GstAudioSink parent;
  gchar* server;         // set once, before the first state change
  GMutex lock;
  GCond changed;         // the queue took or gave sound, or the writer is to stop
  pa_simple* stream;     // between prepare and unprepare
  GThread* writer;       // the same
  guint rate;
  guint frameBytes;
  guint64 bufferFrames;  // what the server is asked to hold
  guint8* queue;         // a ring of `queueSize` bytes
  gsize queueSize;
  gsize queueStart;
  gsize queued;
  gsize writing;         // taken from the queue, not yet taken by the server
  gint64 due;            // monotonic µs: when all handed over would have played
  gboolean stopping;
  gint failed;           // atomic: the server went away, reported once
  // The "volume" property: the stream's sink input volume on the server,
  // once set, set anew on each stream made (the server may restore
  // another); until then the server's stands. `volumeLock` orders the
  // changes sent to the server.
  gchar* streamName;     // unique in the process: how the stream is found
  gdouble volume;        // under `lock`, as `volumeSet`
  gboolean volumeSet;
  GMutex volumeLock;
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

// Segments the queue holds: enough that the writer always has the next one,
// few enough to add little to the latency.
constexpr gsize kQueuedSegments = 2;

pa_simple* Connect(PulseOutput* self, const pa_sample_spec& spec, const pa_channel_map* map,
                   const pa_buffer_attr* attr, int* error) {
  return pa_simple_new(self->server, "windowplay", PA_STREAM_PLAYBACK, nullptr, self->streamName,
                       &spec, map, attr, error);
}

// Hands the volume to the server's stream, if there is one.
void ApplyVolume(PulseOutput* self) {
  g_mutex_lock(&self->volumeLock);
  g_mutex_lock(&self->lock);
  const bool streaming =
      self->volumeSet && self->stream != nullptr && !g_atomic_int_get(&self->failed);
  const gdouble volume = self->volume;
  g_mutex_unlock(&self->lock);
  if (streaming) (void)SetStreamVolume(self->server, self->streamName, volume);
  g_mutex_unlock(&self->volumeLock);
}

enum { PROP_0, PROP_VOLUME };

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  PulseOutput* self = Self(object);
  if (id != PROP_VOLUME) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_mutex_lock(&self->lock);
  self->volume = g_value_get_double(value);
  self->volumeSet = TRUE;
  g_mutex_unlock(&self->lock);
  ApplyVolume(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  PulseOutput* self = Self(object);
  if (id != PROP_VOLUME) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_mutex_lock(&self->lock);
  g_value_set_double(value, self->volume);
  g_mutex_unlock(&self->lock);
}

void ReportGone(PulseOutput* self, int error) {
  if (g_atomic_int_compare_and_exchange(&self->failed, FALSE, TRUE))
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("The sound server went away."),
                      ("%s", pa_strerror(error)));
}

gint64 PlayTimeUs(PulseOutput* self, gsize bytes) {
  return static_cast<gint64>(
      gst_util_uint64_scale(bytes / self->frameBytes, G_USEC_PER_SEC, self->rate));
}

void Drop_locked(PulseOutput* self, gsize bytes) {
  bytes = std::min(bytes, self->queued);
  self->queueStart = (self->queueStart + bytes) % self->queueSize;
  self->queued -= bytes;
}

void Append_locked(PulseOutput* self, const guint8* data, gsize length) {
  gsize end = (self->queueStart + self->queued) % self->queueSize;
  const gsize first = std::min(length, self->queueSize - end);
  std::memcpy(self->queue + end, data, first);
  std::memcpy(self->queue, data + first, length - first);
  self->queued += length;
}

// Writes the queue to the server until told to stop. Each write blocks while
// the server has no room.
gpointer WriterMain(gpointer data) {
  PulseOutput* self = Self(data);
  guint8* chunk = static_cast<guint8*>(g_malloc(self->queueSize));
  g_mutex_lock(&self->lock);
  while (!self->stopping) {
    if (self->queued == 0 || g_atomic_int_get(&self->failed)) {
      g_cond_wait(&self->changed, &self->lock);
      continue;
    }
    const gsize n = std::min(self->queued, self->queueSize - self->queueStart);
    std::memcpy(chunk, self->queue + self->queueStart, n);
    Drop_locked(self, n);
    self->writing = n;
    g_cond_broadcast(&self->changed);
    g_mutex_unlock(&self->lock);
    int error = 0;
    const bool written = pa_simple_write(self->stream, chunk, n, &error) == 0;
    if (!written) ReportGone(self, error);
    g_mutex_lock(&self->lock);
    self->writing = 0;
  }
  g_mutex_unlock(&self->lock);
  g_free(chunk);
  return nullptr;
}

// Whether a server listens on the socket at `path`; a crashed one leaves
// its socket behind, and connecting then is refused.
bool SocketListens(const char* path) {
  sockaddr_un address{};
  if (std::strlen(path) >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool listens = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return listens;
}

// READY: the server answers. A local one is asked at its socket, which
// takes a fiftieth of the stream any other address is asked with: the
// output opens on every open of a file, twice.
gboolean Open(GstAudioSink* sink) {
  const char* server = Self(sink)->server;
  if (g_str_has_prefix(server, "unix:")) {
    if (SocketListens(server + std::strlen("unix:"))) return TRUE;
    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Could not reach the sound server."),
                      ("nothing listens at %s", server));
    return FALSE;
  }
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
  // Played from its first segment: the server's default waits for a whole
  // tlength, which a sound shorter than that reaches only with the silence
  // written after its end, and the end that the clock brings then flushes
  // most of it unheard.
  attr.prebuf = segment;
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
  self->queueSize = kQueuedSegments * std::max<gsize>(segment, self->frameBytes);
  self->queue = static_cast<guint8*>(g_malloc(self->queueSize));
  self->queueStart = self->queued = self->writing = 0;
  self->due = 0;
  self->stopping = FALSE;
  g_atomic_int_set(&self->failed, FALSE);
  g_mutex_unlock(&self->lock);
  self->writer = g_thread_new("pulse-output", WriterMain, self);
  ApplyVolume(self);
  return TRUE;
}

gboolean Unprepare(GstAudioSink* sink) {
  PulseOutput* self = Self(sink);
  g_mutex_lock(&self->lock);
  pa_simple* stream = self->stream;
  GThread* writer = self->writer;
  self->stopping = TRUE;
  g_cond_broadcast(&self->changed);
  g_mutex_unlock(&self->lock);
  int error = 0;
  if (stream && !g_atomic_int_get(&self->failed)) pa_simple_flush(stream, &error);  // room for a blocked write
  if (writer) g_thread_join(writer);
  g_mutex_lock(&self->lock);
  self->stream = nullptr;
  self->writer = nullptr;
  g_free(self->queue);
  self->queue = nullptr;
  self->queueSize = self->queued = 0;
  g_mutex_unlock(&self->lock);
  if (stream) pa_simple_free(stream);
  return TRUE;
}

// Queues the segment. Waits for room while the server takes sound in time;
// once what was handed over would have played, drops the oldest queued
// sound instead. After the server has gone, segments are dropped at the
// pace they would have played, so that the pipeline keeps time until it
// hears of the error.
gint Write(GstAudioSink* sink, gpointer data, guint length) {
  PulseOutput* self = Self(sink);
  const gint64 playTime = PlayTimeUs(self, length);
  g_mutex_lock(&self->lock);
  if (g_atomic_int_get(&self->failed)) {
    g_mutex_unlock(&self->lock);
    g_usleep(static_cast<gulong>(playTime));
    return static_cast<gint>(length);
  }
  gsize size = std::min<gsize>(length, self->queueSize);
  const guint8* bytes = static_cast<const guint8*>(data) + (length - size);
  self->due = std::max(self->due, g_get_monotonic_time()) + playTime;
  while (self->queueSize - self->queued < size && !g_atomic_int_get(&self->failed) &&
         g_cond_wait_until(&self->changed, &self->lock, self->due)) {
  }
  if (self->queueSize - self->queued < size) Drop_locked(self, size - (self->queueSize - self->queued));
  Append_locked(self, bytes, size);
  g_cond_broadcast(&self->changed);
  g_mutex_unlock(&self->lock);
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
    frames += (self->queued + self->writing) / self->frameBytes;
  }
  g_mutex_unlock(&self->lock);
  return static_cast<guint>(frames);
}

// Also what a pause does: the queued sound and the server's go, and a
// blocked write finds room.
void Reset(GstAudioSink* sink) {
  PulseOutput* self = Self(sink);
  int error = 0;
  g_mutex_lock(&self->lock);
  self->queueStart = self->queued = 0;
  self->due = 0;
  g_cond_broadcast(&self->changed);
  if (self->stream && !g_atomic_int_get(&self->failed)) pa_simple_flush(self->stream, &error);
  g_mutex_unlock(&self->lock);
}

void Finalize(GObject* object) {
  g_free(Self(object)->server);
  g_free(Self(object)->streamName);
  g_mutex_clear(&Self(object)->volumeLock);
  g_cond_clear(&Self(object)->changed);
  g_mutex_clear(&Self(object)->lock);
  G_OBJECT_CLASS(pulse_output_parent_class)->finalize(object);
}

void pulse_output_class_init(PulseOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  G_OBJECT_CLASS(klass)->set_property = SetProperty;
  G_OBJECT_CLASS(klass)->get_property = GetProperty;
  g_object_class_install_property(
      G_OBJECT_CLASS(klass), PROP_VOLUME,
      g_param_spec_double("volume", "Volume", "The stream's volume on the server, a factor on the "
                          "amplitude", 0.0, 1.0, 1.0,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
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
  g_cond_init(&self->changed);
  self->stream = nullptr;
  self->writer = nullptr;
  self->queue = nullptr;
  self->queueSize = self->queueStart = self->queued = self->writing = 0;
  self->due = 0;
  self->stopping = FALSE;
  self->rate = 48000;
  self->frameBytes = 1;
  self->bufferFrames = 0;
  self->failed = FALSE;
  self->streamName = nullptr;
  self->volume = 1.0;
  self->volumeSet = FALSE;
  g_mutex_init(&self->volumeLock);
}

}  // namespace

GstElement* CreatePulseOutput(const std::string& server) {
  auto* output = static_cast<GstElement*>(g_object_new(pulse_output_get_type(), nullptr));
  Self(output)->server = g_strdup(server.c_str());
  static std::atomic<unsigned> outputs{0};
  Self(output)->streamName = g_strdup_printf("playback %u", ++outputs);
  return output;
}

}  // namespace wp
