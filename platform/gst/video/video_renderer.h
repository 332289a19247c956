// The platform's video renderer: the picture drawn into a host's window.
#pragma once

#include <memory>

#include "mf_runtime.h"
#include "renderer.h"

namespace wp {

class VideoRenderer : public Renderer {
 public:
  // The IMFVideoDisplayControl of this renderer (a reference of its own).
  virtual HRESULT GetDisplayControl(IMFVideoDisplayControl** out) = 0;
};

// Draws into the given window: an X11 window id, or a handle of a host's
// Wayland surface (WaylandWindowHandle); 0 decodes and times frames, draws nothing.
std::shared_ptr<VideoRenderer> CreateVideoRenderer(HWND window);

}  // namespace wp
