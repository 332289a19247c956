// One stream the pipeline plays and the renderer it goes to.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

#include "mf_runtime.h"
#include "renderer.h"

namespace wp {

enum class RendererKind { Audio, Video };

// One source stream of the topology and the renderer it goes to: what the
// topology asks for, and, once a pipeline plays it, how.
struct Branch {
  DWORD streamIndex = 0;
  std::string streamId;
  std::string caps;  // the stream's, as the source's probe read them
  RendererKind kind = RendererKind::Audio;
  // Position among the source's decodable streams of this kind: how a stream
  // is found when the decoder's stream ids differ from the probe's.
  int kindOrdinal = 0;
  std::shared_ptr<Renderer> renderer;
  // The stream time at which the source's presentation starts
  // (SourceInfo::origin): SeekTo and QueryPosition count from it.
  MFTIME origin = 0;
  // The clockwise turn, in degrees, of a video processor placed before the
  // renderer: the branch turns the frames that much before drawing them.
  UINT32 rotation = 0;

  // The pipeline's, under its lock.
  GstElement* sink = nullptr;  // owned by the pipeline
  std::string matchedId;       // the decoder's id for this stream, once known
  bool linked = false;
  GstPad* pad = nullptr;       // the decoder's pad it is linked to (identity only)
};

}  // namespace wp
