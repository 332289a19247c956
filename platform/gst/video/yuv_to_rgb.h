// Unscaled 8-bit 4:2:0 YUV to 32-bit RGB, in one pass straight into the
// window's image: the common case of a picture shown at its own size, for a
// fraction of GstVideoConverter's cost there. Chroma is taken from the
// nearest sample, as GstVideoConverter's own unscaled path does.
//
// Fixed point: every term is computed in 16 bits with 6 fraction bits, the
// same way by the vector rows and the plain ones, so a row's result does not
// depend on where the vector part of it ends.
#pragma once

#include <gst/video/video.h>

#include <cstdint>

#include "pixel_rect.h"

namespace wp {

// Coefficients of one YUV matrix and range, scaled for the rows.
struct YuvToRgbMatrix {
  int16_t yOffset;  // subtracted from Y before scaling
  // Each coefficient c as an integer part and a Q15 fraction: c·a = k·a + f·a.
  int16_t yk, yf;
  int16_t rvk, rvf;
  int16_t guf, gvf;  // below 1 in every matrix: fractions alone
  int16_t buk, buf;
};

// The byte position of each component in a 32-bit output pixel, and the
// value of the fourth byte (alpha or padding).
struct RgbLayout {
  int r, g, b, x;
};

// One row: `width` pixels from `y`, chroma from `u`/`v` (every `uvStep`
// bytes: 1 for planar, 2 for interleaved), written to `out`.
struct YuvRow {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int uvStep;
  uint8_t* out;
  int width;
};

// Whether this processor has the vector rows; without them GstVideoConverter
// is the faster.
bool HaveRowSimd();
// The vector rows where the processor has them: how many leading pixels of
// the row they wrote (a multiple of 32, or 0).
int ConvertRowSimd(const YuvRow& row, const YuvToRgbMatrix& m, const RgbLayout& layout);
// The plain rows: pixels [from, width).
void ConvertRowPlain(const YuvRow& row, const YuvToRgbMatrix& m, const RgbLayout& layout, int from);

class YuvToRgb {
 public:
  // Whether the frame's `crop` can be converted unscaled into `out` here:
  // 8-bit 4:2:0 (I420, YV12, NV12, NV21) with a YUV matrix, into a packed
  // 32-bit RGB format, the crop the size of `out` and on even coordinates.
  static bool Handles(const GstVideoInfo& in, const PixelRect& crop, const GstVideoInfo& out);
  // Converts; `in` and `out` are mapped frames of what Handles accepted.
  static void Convert(const GstVideoFrame& in, const PixelRect& crop, GstVideoFrame& out);

  // The fixed-point matrix for `in`'s colorimetry; false for an RGB or unknown one.
  static bool MatrixOf(const GstVideoInfo& in, YuvToRgbMatrix* m);
};

}  // namespace wp
