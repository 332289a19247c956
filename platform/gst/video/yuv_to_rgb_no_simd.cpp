// Processors without the vector rows: every picture goes through
// GstVideoConverter.
#include "yuv_to_rgb.h"

namespace wp {

bool HaveRowSimd() { return false; }

int ConvertRowSimd(const YuvRow&, const YuvToRgbMatrix&, const RgbLayout&) { return 0; }

}  // namespace wp
