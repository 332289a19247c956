// Defines, in this one unit, the interface identifiers and service GUIDs that
// the SDK headers only declare (MR_VIDEO_RENDER_SERVICE among them).
#include <initguid.h>

#include "mfplatform.h"
