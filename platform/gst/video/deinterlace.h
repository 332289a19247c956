// Interlaced pictures are deinterlaced before they are drawn, as the
// platform's video renderer does. A progressive stream pays nothing for it:
// no element is in its path, only a look at each caps event until the
// first that says the frames are interlaced puts a deinterlacer there.
#pragma once

#include <gst/gst.h>

namespace wp {

// Watches the caps that reach `ghost`, a sink ghost pad of a bin: the first
// that are not progressive put a deinterlacer into the bin, between the
// ghost pad and the pad it targets. It stays for the life of the bin (and
// passes the progressive frames of a mixed stream through). Without the
// deinterlace element installed the frames go on as they are, and the log
// says so.
void DeinterlaceWhenInterlaced(GstPad* ghost);

}  // namespace wp
