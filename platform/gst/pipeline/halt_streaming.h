// Stops a pipeline's streaming threads before its state goes down.
#pragma once

#include <gst/gst.h>

namespace wp {

void HaltStreaming(GstElement* pipeline);

}  // namespace wp
