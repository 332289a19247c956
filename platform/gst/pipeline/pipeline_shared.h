// What a session pipeline shares with GStreamer's threads, and the helpers
// its files share. Private to session_pipeline*.cpp and pipeline_*.cpp.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session_pipeline.h"

namespace wp {

// Every renderer's sink is in the pipeline before it prerolls, so the
// pipeline's ASYNC_DONE means every branch has its first frame.
struct SessionPipeline::Shared {
  std::weak_ptr<SessionPipeline> owner;
  Post post;
  GstElement* decodebin = nullptr;  // owned by the pipeline
  std::mutex mutex;                 // guards what follows
  std::vector<Branch> slots;  // the branches as the pipeline plays them
  std::vector<std::string> presentation;  // the ids of the collection being played
  std::vector<std::string> sent;          // the decoder's selection, as last told or taken
  bool selectionSent = false;             // one was sent: the decoder no longer picks its own
  bool chained = false;
  std::atomic<bool> ready{false};
  // The first renderer of each kind: where a later chain's streams go.
  std::shared_ptr<Renderer> audioRenderer, videoRenderer;
  std::vector<StreamInfo> arrived;  // streams of a new chain, announced at no-more-pads
};

// Makes a sink, or every sink of a bin, leave prerolls to the others.
void SetNotAsync(GstElement* element);

// The renderer's sink for a stream of `kind`; a sound's knows whether a
// picture plays beside it. Null when the renderer cannot render at all.
GstElement* CreateBranchSink(Renderer* renderer, RendererKind kind, bool picture);

// pipeline_decoders.cpp: makes the decoder bin leave undecoded the streams
// that the session decodes itself...
void StopBeforeOwnDecoders(GstElement* decodebin);
// ...and the session's decoder for a pad left so; null for any other pad.
GstElement* MakeOwnDecoder(GstPad* pad);
// decodebin3 and uridecodebin3 (1.22) keep the caps they were given when
// they are freed: a pipeline's worth of caps for every pipeline. Taken
// back from them before the pipeline goes.
void ReleaseDecoderCaps(GstElement* decodebin);

// pipeline_processor.cpp: what turns a branch's frames `rotation` degrees
// clockwise before its sink (Branch::rotation); null for no turn, or when
// GStreamer has nothing to turn them with.
GstElement* MakeVideoProcessor(UINT32 rotation);

}  // namespace wp
