// The platform's audio renderer: sound through the first output of
// sound_outputs.h that opens.
#pragma once

#include <memory>

#include "renderer.h"

namespace wp {

class AudioRenderer : public Renderer {
 public:
  // CreateSink for a stream played beside a picture or alone: alone, the
  // sound needs no queue of its own ahead of the output (nothing else waits
  // on the demuxer), one hand-off less per buffer. CreateSink() is the sink
  // beside a picture.
  virtual GstElement* CreateSoundSink(bool besidePicture) = 0;
  // The sound's volume, a factor on its amplitude (0.0 to 1.0; 1.0 at
  // first): applied at once to the output playing, and to every output the
  // renderer makes after. Any thread.
  virtual void SetVolume(float level) = 0;
  virtual float Volume() = 0;
};

// Sound through PulseAudio (or PipeWire's server), else ALSA, else a null
// output that keeps real time. Never prints on the host's stderr.
std::shared_ptr<AudioRenderer> CreateAudioRenderer();

}  // namespace wp
