// What the session reads from the topologies, nodes and activations made here.
#pragma once

#include <memory>

#include "audio_renderer.h"
#include "branch.h"
#include "mf_session.h"
#include "video_renderer.h"

namespace wp {

// The renderer an output node's activation stands for; created on first use
// and kept by the activation until ShutdownObject or DetachObject.
struct RendererActivation {
  RendererKind kind;
  HWND window;
  virtual std::shared_ptr<Renderer> Activate() = 0;

 protected:
  ~RendererActivation() = default;
};

// The activation behind a renderer node's object, or null.
RendererActivation* AsRendererActivation(IUnknown* object);

}  // namespace wp
