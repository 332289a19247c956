/*
 * Converts an unscaled crop of an 8-bit 4:2:0 frame to 32-bit RGB, row by row. Handles decides
 * whether the formats and the crop fit, and Convert relies on that answer without checking the
 * geometry again. Convert works out the fixed-point matrix and the byte order once per frame, then
 * offers each row to the vector code and lets ConvertRowPlain finish what that left. No state is
 * kept between calls.
 */
#include "yuv_to_rgb.h"

#include <algorithm>
#include <cmath>

namespace wp {
namespace {

// A coefficient as k + f / 2^15, f in [0, 2^15).
bool Split(double c, int16_t* k, int16_t* f) {
  if (!(c >= 0.0) || c >= 4.0) return false;
  double whole = std::floor(c);
  long frac = std::lround((c - whole) * 32768.0);
  // A fraction just under 1 can round up to 32768, which int16_t cannot hold: 1.99999 becomes k =
  // 2, f = 0.
  if (frac == 32768) {
    whole += 1.0;
    frac = 0;
  }
  *k = static_cast<int16_t>(whole);
  *f = static_cast<int16_t>(frac);
  return true;
}

int16_t Saturate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// What the vector instructions compute: a rounded high product, and a
// saturated sum or difference.
int16_t MulHighRound(int16_t a, int16_t b) {
  return static_cast<int16_t>((static_cast<int32_t>(a) * b + 0x4000) >> 15);
}
// Chroma terms reach at most 128 * 64 = 8192 in size, so with k up to 3 the product a * k fits 16
// bits and equals the low product the vector rows take.
int16_t Term(int16_t a, int16_t k, int16_t f) { return Saturate(a * k + MulHighRound(a, f)); }

uint8_t ToByte(int16_t q6) {
  return static_cast<uint8_t>(std::clamp<int32_t>(Saturate(q6 + 32) >> 6, 0, 255));
}

}  // namespace

bool YuvToRgb::MatrixOf(const GstVideoInfo& in, YuvToRgbMatrix* m) {
  gdouble kr = 0.0, kb = 0.0;
  if (!gst_video_color_matrix_get_Kr_Kb(in.colorimetry.matrix, &kr, &kb)) return false;
  gint offset[GST_VIDEO_MAX_COMPONENTS] = {};
  gint scale[GST_VIDEO_MAX_COMPONENTS] = {};
  gst_video_color_range_offsets(in.colorimetry.range, in.finfo, offset, scale);
  // The rows subtract a fixed 128 from chroma, so a range centred elsewhere cannot be converted.
  if (scale[0] <= 0 || scale[1] <= 0 || offset[1] != 128) return false;
  const double kg = 1.0 - kr - kb;
  if (kg <= 0.0) return false;
  const double y = 255.0 / scale[0];
  const double uv = 255.0 / scale[1];
  int16_t unused = 0;
  m->yOffset = static_cast<int16_t>(offset[0]);
  // With BT.601 in limited range, y = 255 / 219 = 1.1644 gives yk = 1, yf = 5387. The green terms
  // have no field for an integer part, so one that is not zero fails the matrix; *m may then be
  // partly written.
  return Split(y, &m->yk, &m->yf) && Split(2.0 * (1.0 - kr) * uv, &m->rvk, &m->rvf) &&
         Split(2.0 * (1.0 - kb) * uv, &m->buk, &m->buf) &&
         Split(2.0 * kb * (1.0 - kb) / kg * uv, &unused, &m->guf) && unused == 0 &&
         Split(2.0 * kr * (1.0 - kr) / kg * uv, &unused, &m->gvf) && unused == 0;
}

bool YuvToRgb::Handles(const GstVideoInfo& in, const PixelRect& crop, const GstVideoInfo& out) {
  if (!HaveRowSimd()) return false;
  switch (GST_VIDEO_INFO_FORMAT(&in)) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_NV12:
    case GST_VIDEO_FORMAT_NV21:
      break;
    default:
      return false;
  }
  // Interlaced 4:2:0 keeps each field's chroma apart: left to the converter.
  if (GST_VIDEO_INFO_IS_INTERLACED(&in)) return false;
  YuvToRgbMatrix m;
  if (!MatrixOf(in, &m)) return false;

  const GstVideoFormatInfo* f = out.finfo;
  if (!f || !GST_VIDEO_FORMAT_INFO_IS_RGB(f) || GST_VIDEO_FORMAT_INFO_N_PLANES(f) != 1 ||
      GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 0) != 4)
    return false;
  for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(f); ++c)
    if (GST_VIDEO_FORMAT_INFO_DEPTH(f, c) != 8 || GST_VIDEO_FORMAT_INFO_SHIFT(f, c) != 0)
      return false;

  // Even origins matter because the rows pair pixels from the crop's edge: from x = 3, columns 3
  // and 4 would share one chroma sample though they belong to two.
  return crop.width == GST_VIDEO_INFO_WIDTH(&out) && crop.height == GST_VIDEO_INFO_HEIGHT(&out) &&
         crop.width > 0 && crop.height > 0 && crop.x >= 0 && crop.y >= 0 && crop.x % 2 == 0 &&
         crop.y % 2 == 0 && crop.x + crop.width <= GST_VIDEO_INFO_WIDTH(&in) &&
         crop.y + crop.height <= GST_VIDEO_INFO_HEIGHT(&in);
}

void YuvToRgb::Convert(const GstVideoFrame& in, const PixelRect& crop, GstVideoFrame& out) {
  YuvToRgbMatrix m;
  if (!MatrixOf(in.info, &m)) return;
  const GstVideoFormatInfo* f = out.info.finfo;
  RgbLayout layout;
  layout.r = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_R);
  layout.g = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_G);
  layout.b = GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_B);
  // The four byte positions add up to 0 + 1 + 2 + 3 = 6: BGRx has 2, 1 and 0, which leaves 3.
  layout.x = 6 - layout.r - layout.g - layout.b;  // the byte left over: alpha or padding

  auto* frame = const_cast<GstVideoFrame*>(&in);
  const int uvStep = GST_VIDEO_FRAME_COMP_PSTRIDE(frame, GST_VIDEO_COMP_U);
  for (int j = 0; j < crop.height; ++j) {
    const int sy = crop.y + j;
    const int cy = sy / 2;
    YuvRow row;
    row.y = GST_VIDEO_FRAME_COMP_DATA(frame, GST_VIDEO_COMP_Y) +
            sy * GST_VIDEO_FRAME_COMP_STRIDE(frame, GST_VIDEO_COMP_Y) + crop.x;
    // Component macros find U and V in whichever plane and order the format has, so YV12 and NV21
    // need no case of their own.
    row.u = GST_VIDEO_FRAME_COMP_DATA(frame, GST_VIDEO_COMP_U) +
            cy * GST_VIDEO_FRAME_COMP_STRIDE(frame, GST_VIDEO_COMP_U) + crop.x / 2 * uvStep;
    row.v = GST_VIDEO_FRAME_COMP_DATA(frame, GST_VIDEO_COMP_V) +
            cy * GST_VIDEO_FRAME_COMP_STRIDE(frame, GST_VIDEO_COMP_V) + crop.x / 2 * uvStep;
    row.uvStep = uvStep;
    row.out = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)) +
              j * GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
    row.width = crop.width;
    const int done = ConvertRowSimd(row, m, layout);
    // A width of 100 leaves pixels 96 to 99 for here, and a byte order the vector code lacks
    // leaves the whole row.
    if (done < row.width) ConvertRowPlain(row, m, layout, done);
  }
}

void ConvertRowPlain(const YuvRow& row, const YuvToRgbMatrix& m, const RgbLayout& layout,
                     int from) {
  for (int x = from; x < row.width; ++x) {
    const int c = x / 2 * row.uvStep;
    // Limited-range white, Y = 235: (235 - 16) * 64 = 14016, which Term scales to 16320, and
    // ToByte gives 255.
    const int16_t ay = static_cast<int16_t>((row.y[x] - m.yOffset) * 64);
    const int16_t au = static_cast<int16_t>((row.u[c] - 128) * 64);
    const int16_t av = static_cast<int16_t>((row.v[c] - 128) * 64);
    const int16_t ty = Term(ay, m.yk, m.yf);
    uint8_t* px = row.out + 4 * x;
    px[layout.r] = ToByte(Saturate(ty + Term(av, m.rvk, m.rvf)));
    // Saturates after each subtraction, in the vector rows' order, so both give the same byte.
    px[layout.g] = ToByte(Saturate(Saturate(ty - MulHighRound(au, m.guf)) - MulHighRound(av, m.gvf)));
    px[layout.b] = ToByte(Saturate(ty + Term(au, m.buk, m.buf)));
    px[layout.x] = 0xff;
  }
}

}  // namespace wp
