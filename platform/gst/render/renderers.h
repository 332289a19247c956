// The platform's audio and video renderers: what a topology's output node
// activates, and what the session links each decoded stream to.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "comptr.h"
#include "mf_runtime.h"

namespace wp {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // A new element (floating reference) that takes one decoded stream of the
  // renderer's kind on its "sink" pad: a bin ending in the real output.
  // Called on the session's thread each time a pipeline is built; returns
  // null when the renderer cannot render at all.
  virtual GstElement* CreateSink() = 0;
  // The session's pipeline is gone: release whatever it still held. The
  // renderer stays usable (a video renderer keeps its window and last frame).
  virtual void Detach() = 0;
  // The renderer is finished: release its output; later display-control
  // calls give MF_E_SHUTDOWN.
  virtual void Shutdown() = 0;
};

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

class VideoRenderer : public Renderer {
 public:
  // The IMFVideoDisplayControl of this renderer (a reference of its own).
  virtual HRESULT GetDisplayControl(IMFVideoDisplayControl** out) = 0;
};

// Sound through PulseAudio (or PipeWire's server), else ALSA, else a null
// output that keeps real time. Never prints on the host's stderr.
std::shared_ptr<AudioRenderer> CreateAudioRenderer();

// Draws into the given window: an X11 window id, or a handle of a host's
// Wayland surface (WaylandWindowHandle); 0 decodes and times frames, draws nothing.
std::shared_ptr<VideoRenderer> CreateVideoRenderer(HWND window);

}  // namespace wp
