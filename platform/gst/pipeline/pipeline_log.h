// The pipeline layer's debug category, "windowplay-pipeline".
#pragma once

#include <gst/gst.h>

namespace wp {

GstDebugCategory* PipelineLog();

}  // namespace wp
