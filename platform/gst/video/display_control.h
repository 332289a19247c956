// The video renderer's IMFVideoDisplayControl (also reachable as
// IMFGetService for MR_VIDEO_RENDER_SERVICE).
#pragma once

#include <memory>

#include "mf_runtime.h"

namespace wp {

class VideoPresenter;

// The control checks the callers' arguments; the presenter does the rest.
HRESULT CreateDisplayControl(std::shared_ptr<VideoPresenter> presenter,
                             IMFVideoDisplayControl** out);

}  // namespace wp
