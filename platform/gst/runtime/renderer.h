// What every renderer of the platform is to the session: what a topology's
// output node activates, and what the session links each decoded stream
// to. audio/ and video/ implement it; the session holds them by it.
#pragma once

#include <gst/gst.h>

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

}  // namespace wp
