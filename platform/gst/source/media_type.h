// Media types: attribute stores with a major type and a subtype, as the
// SDK's MFCreateMediaType makes them.
#pragma once

#include "source.h"

namespace wp {

// The type a stream of this platform's sources delivers: its major type and,
// where the stream's caps name a format the SDK has a subtype for, that
// subtype; for video, MF_MT_VIDEO_ROTATION too (the clockwise turn in
// degrees that stands the stored picture upright). A source hands out its
// streams as the container holds them, so this is the compressed type for
// everything but raw audio and video.
HRESULT CreateStreamMediaType(const StreamInfo& stream, IMFMediaType** out);

}  // namespace wp
