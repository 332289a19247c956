// The session layer's debug category, "windowplay-session".
#pragma once

#include <gst/gst.h>

namespace wp {

GstDebugCategory* SessionLog();

}  // namespace wp
