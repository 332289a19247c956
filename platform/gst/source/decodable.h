// Whether a stream of the given caps can be played: a decoder of rank
// MARGINAL or above takes them, or they are already raw.
#pragma once

#include <gst/gst.h>

namespace wp {

bool IsDecodable(GstCaps* caps);

}  // namespace wp
