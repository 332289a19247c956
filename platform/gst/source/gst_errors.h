// The one map from GStreamer's errors to the platform's result codes.
#pragma once

#include <gst/gst.h>

#include "mf_runtime.h"

namespace wp {

enum class ErrorContext {
  // Resolving a source: nothing is known of its streams yet, so any stream
  // error says that the byte stream is not one this platform reads.
  Probe,
  // Playing a topology: a stream error says which stream fault it was.
  Playback,
};

// `debug` is the message's debug text, which may name a failed negotiation.
HRESULT HresultFromGstError(const GError* error, const char* debug, ErrorContext context);

}  // namespace wp
