// The audio renderer: the first sound output that opens (sound_outputs.h),
// with the volume on it or before it.
#include "audio_renderer.h"

#include <atomic>
#include <mutex>

#include "fault_points.h"
#include "sound_outputs.h"

namespace wp {
namespace {

// What the queue before the output holds at most: above the longest time a
// sound server was seen not reading, 2 s.
constexpr GstClockTime kHeldAhead = 3 * GST_SECOND;

// The output keeps GStreamer's segments (10 ms, 200 ms buffered) for sound
// alone too. Longer ones (100 ms) woke fewer threads, but the output follows
// the system clock by dropping what is late, and with them the start of a
// short sound went that way: of a 0.14 s sound 20 ms was heard.

// A test can hold the output's first buffer there, as a slow output holds
// it: the pipeline is not ready, while the demuxer reads on. The probe goes
// with that buffer.
void HoldFirstBufferForTests(GstElement* output) {
  GstPad* pad = gst_element_get_static_pad(output, "sink");
  if (!pad) return;
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer) {
        faults::Pass(faults::Gate::SoundOutputFirstBuffer);
        return GST_PAD_PROBE_REMOVE;
      },
      nullptr, nullptr);
  gst_object_unref(pad);
}

bool HasVolume(GstElement* element) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), "volume") != nullptr;
}

class SoundRenderer final : public AudioRenderer {
 public:
  GstElement* CreateSink() override { return CreateSoundSink(true); }

  GstElement* CreateSoundSink(bool besidePicture) override {
    if (shutDown_) return nullptr;
    GstElement* output = OpenSoundOutput();
    if (!output) return nullptr;
    GstElement* bin = gst_bin_new(nullptr);
    // Beside a picture, decoded sound is held ahead of the output, so that
    // the demuxer never waits for the output while the picture needs it:
    // without it the end of the video stream waits for the sound to be
    // played out, and the frames a threaded video decoder still holds come
    // out too late and are dropped. And a sound server may read nothing for
    // up to 2 s (a null sink with rewinds): with less held here, a pause in
    // that time finds the picture's sink without a frame, and the frame it
    // waits for is behind sound that no one takes while paused, so playing
    // again never completes. Alone, the decoder's own queue is enough.
    GstElement* queue = besidePicture ? gst_element_factory_make("queue", nullptr) : nullptr;
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    // The volume goes to the output's own where it has one (a stream's on
    // the sound server, which the desktop's mixer shows), else to the samples.
    GstElement* scale = HasVolume(output) ? nullptr : gst_element_factory_make("volume", nullptr);
    if ((besidePicture && !queue) || !convert || !resample || (!scale && !HasVolume(output))) {
      for (GstElement* e : {queue, convert, resample, scale, bin})
        if (e) gst_object_unref(gst_object_ref_sink(e));
      gst_object_unref(output);
      return nullptr;
    }
    if (queue)
      g_object_set(queue, "max-size-time", static_cast<guint64>(kHeldAhead), "max-size-buffers",
                   0u, "max-size-bytes", 0u, nullptr);
    GstElement* level = scale ? scale : output;
    gst_bin_add_many(GST_BIN(bin), convert, resample, output, nullptr);
    gst_object_unref(output);  // the bin holds it now
    if (queue) {
      gst_bin_add(GST_BIN(bin), queue);
      gst_element_link(queue, convert);
    }
    if (scale) {
      gst_bin_add(GST_BIN(bin), scale);
      gst_element_link_many(convert, resample, scale, output, nullptr);
    } else {
      gst_element_link_many(convert, resample, output, nullptr);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (level_) gst_object_unref(level_);
      level_ = GST_ELEMENT(gst_object_ref(level));
      // Until a level is set, the output's own stands (a sound server's
      // may restore the one its user chose).
      if (volumeSet_) g_object_set(level_, "volume", static_cast<gdouble>(volume_), nullptr);
    }
    HoldFirstBufferForTests(output);
    GstPad* pad = gst_element_get_static_pad(queue ? queue : convert, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
    return bin;
  }

  void Detach() override { ReleaseLevel(); }
  void Shutdown() override {
    shutDown_ = true;
    ReleaseLevel();
  }

  void SetVolume(float level) override {
    GstElement* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      volume_ = level;
      volumeSet_ = true;
      if (level_) target = GST_ELEMENT(gst_object_ref(level_));
    }
    // Not under the lock: a sound server may take a while to answer.
    if (target) {
      g_object_set(target, "volume", static_cast<gdouble>(level), nullptr);
      gst_object_unref(target);
    }
  }

  float Volume() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
  }

  ~SoundRenderer() override { ReleaseLevel(); }

 private:
  void ReleaseLevel() {
    GstElement* level = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(level, level_);
    }
    if (level) gst_object_unref(level);
  }

  std::atomic<bool> shutDown_{false};
  std::mutex mutex_;
  float volume_ = 1.0f;
  bool volumeSet_ = false;
  GstElement* level_ = nullptr;  // what takes the volume in the latest sink
};

}  // namespace

std::shared_ptr<AudioRenderer> CreateAudioRenderer() { return std::make_shared<SoundRenderer>(); }

}  // namespace wp
