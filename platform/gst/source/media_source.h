// Making the platform's media source from what a probe found.
#pragma once

#include "source.h"

namespace wp {

// A new media source over `info` (at least one stream), with its own event queue.
HRESULT CreateMediaSource(SourceInfo info, IMFMediaSource** out);

}  // namespace wp
