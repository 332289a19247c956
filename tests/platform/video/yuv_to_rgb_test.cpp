// The unscaled YUV to RGB rows against the standard's equations: formats,
// matrices, ranges, odd sizes and crops, on noise so that every coefficient
// and the clamping count.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "yuv_to_rgb.h"

namespace {

using wp::PixelRect;
using wp::YuvToRgb;

GstVideoInfo Info(GstVideoFormat format, int width, int height, const char* colorimetry) {
  // Each test here builds its formats through Info before it touches any other GStreamer call, so
  // this is where the library gets initialised. Calls after the first do nothing.
  gst_init(nullptr, nullptr);
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, width, height);
  // A null colorimetry keeps the default that the format sets, which is what the RGB outputs use.
  if (colorimetry) {
    EXPECT_TRUE(gst_video_colorimetry_from_string(&info.colorimetry, colorimetry));
  }
  return info;
}

// A frame of noise over the whole of the legal range (16-235 and 16-240
// where the range is limited): also colours outside what RGB can show.
GstBuffer* Noise(const GstVideoInfo& info, unsigned seed) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // Anything not marked as 0-255 counts as limited, including a range that is unknown.
  const bool limited = info.colorimetry.range != GST_VIDEO_COLOR_RANGE_0_255;
  // The fixed seed repeats the same noise on every run, so a pixel named in a failure can be
  // looked at again.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(limited ? 16 : 0, limited ? 235 : 255);
  for (gsize i = 0; i < map.size; ++i) map.data[i] = static_cast<uint8_t>(value(random));
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

// The standard's equations in floating point, chroma from the nearest
// sample: what every pixel must come within one step of.
struct Standard {
  // The shares of red and blue in luma. Green gets the rest, so the three sum to 1: for BT.601, 1
  // - 0.299 - 0.114 = 0.587.
  double kr, kb;
  bool fullRange;
};

// Clamps before the cast, because converting a double outside 0 to 255 to uint8_t is undefined.
// Noise often gives such colours.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Luma is stretched to 0-255 and chroma centred on zero: in limited range y = 16 gives 0, y = 235
// gives 255, and u = 240 gives 112 * 255 / 224 = 127.5. With u = v = 128 both chroma terms vanish
// and all three components equal the luma.
void Expected(const Standard& s, int y, int u, int v, uint8_t rgb[3]) {
  const double l = s.fullRange ? y : (y - 16) * 255.0 / 219.0;
  const double cb = (u - 128) * 255.0 / (s.fullRange ? 255.0 : 224.0);
  const double cr = (v - 128) * 255.0 / (s.fullRange ? 255.0 : 224.0);
  const double kg = 1.0 - s.kr - s.kb;
  rgb[0] = Clamp(l + 2.0 * (1.0 - s.kr) * cr);
  // Green has no difference signal of its own. It follows from luma being the weighted sum of all
  // three, hence the division by kg.
  rgb[1] = Clamp(l - 2.0 * s.kb * (1.0 - s.kb) / kg * cb - 2.0 * s.kr * (1.0 - s.kr) / kg * cr);
  rgb[2] = Clamp(l + 2.0 * (1.0 - s.kb) * cb);
}

struct ConvertCase {
  const char* name;
  GstVideoFormat in;
  GstVideoFormat out;
  const char* colorimetry;
  // Must describe the same matrix and range as the colorimetry string before it: the string steers
  // the converter, this one the expected values.
  Standard standard;
  int width, height;
  PixelRect crop;  // empty: the whole frame
};

constexpr Standard kBt601{0.299, 0.114, false};
constexpr Standard kBt709{0.2126, 0.0722, false};
constexpr Standard kBt2020{0.2627, 0.0593, false};
// The weights of kBt601; only the range differs, so y is used as it stands.
constexpr Standard kJpeg{0.299, 0.114, true};

class UnscaledConversion : public testing::TestWithParam<ConvertCase> {};

TEST_P(UnscaledConversion, FollowsTheStandard) {
  const ConvertCase& c = GetParam();
  // Without vector rows Handles refuses every conversion, and the assertion below would fail for
  // no good reason.
  if (!wp::HaveRowSimd()) GTEST_SKIP() << "no vector rows on this processor";
  GstVideoInfo in = Info(c.in, c.width, c.height, c.colorimetry);
  const PixelRect crop = c.crop.empty() ? PixelRect{0, 0, c.width, c.height} : c.crop;
  // The output has the size of the crop, not of the frame, since nothing is scaled here.
  GstVideoInfo out = Info(c.out, crop.width, crop.height, nullptr);
  ASSERT_TRUE(YuvToRgb::Handles(in, crop, out));

  GstBuffer* frame = Noise(in, 7);
  // Filled with zeros so that the fourth byte of each pixel reads 0xff only if the converter wrote
  // it.
  std::vector<uint8_t> pixels(out.size, 0);
  // Wraps the vector's memory without copying and without a function to free it. The converter
  // thus writes straight into pixels, which must not be resized and must outlive the buffer.
  GstBuffer* target = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), pixels.data(),
                                                  pixels.size(), 0, pixels.size(), nullptr, nullptr);
  GstVideoFrame src, dst;
  ASSERT_TRUE(gst_video_frame_map(&src, &in, frame, GST_MAP_READ));
  ASSERT_TRUE(gst_video_frame_map(&dst, &out, target, GST_MAP_WRITE));
  YuvToRgb::Convert(src, crop, dst);

  const GstVideoFormatInfo* f = out.finfo;
  const int at[3] = {GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_R),
                     GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_G),
                     GST_VIDEO_FORMAT_INFO_POFFSET(f, GST_VIDEO_COMP_B)};
  // The four byte offsets 0 to 3 sum to 6, so what remains is the byte that holds no colour. BGRx
  // has red at 2, green at 1 and blue at 0, which leaves 3; xRGB leaves 0.
  const int fourth = 6 - at[0] - at[1] - at[2];
  int worst = 0, bad = 0;
  std::string where;
  for (int j = 0; j < crop.height; ++j) {
    for (int i = 0; i < crop.width; ++i) {
      const int x = crop.x + i, y = crop.y + j;
      const int yv = GST_VIDEO_FRAME_COMP_DATA(&src, 0)[y * GST_VIDEO_FRAME_COMP_STRIDE(&src, 0) + x];
      // Asks by component, 1 for U and 2 for V, so the swapped order of YV12 and NV21 is handled
      // by the macros. The pixel stride is 2 where U and V alternate in one plane and 1 where each
      // has its own. Columns 34 and 35 both read sample 17.
      auto chroma = [&](int comp) {
        return GST_VIDEO_FRAME_COMP_DATA(&src, comp)[y / 2 * GST_VIDEO_FRAME_COMP_STRIDE(&src, comp) +
                                                     x / 2 * GST_VIDEO_FRAME_COMP_PSTRIDE(&src, comp)];
      };
      const int uv = chroma(1), vv = chroma(2);
      uint8_t want[3];
      Expected(c.standard, yv, uv, vv, want);
      const uint8_t* px = pixels.data() + j * out.stride[0] + 4 * i;
      bad += px[fourth] != 0xff;
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(px[at[k]] - want[k]);
        // Keeps only the worst deviation and where it was, so a wrong coefficient gives one
        // message and not one for each pixel.
        if (d > worst) {
          worst = d;
          where = "pixel " + std::to_string(i) + "," + std::to_string(j) + " YUV " +
                  std::to_string(yv) + "," + std::to_string(uv) + "," + std::to_string(vv) +
                  " component " + std::to_string(k) + ": " + std::to_string(px[at[k]]) +
                  ", the standard's " + std::to_string(want[k]);
        }
      }
    }
  }
  EXPECT_LE(worst, 1) << where;
  EXPECT_EQ(bad, 0) << "pixels whose alpha or padding is not opaque";
  gst_video_frame_unmap(&dst);
  gst_video_frame_unmap(&src);
  gst_buffer_unref(target);
  gst_buffer_unref(frame);
}

// Both crops start at even positions, on a chroma sample: 34,18 is sample 17,9. The 201x97 crop is
// odd in both directions, so its last column and row use only half of their chroma samples.
INSTANTIATE_TEST_SUITE_P(
    Formats, UnscaledConversion,
    testing::Values(
        ConvertCase{"I420_BGRx_bt709", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_BGRx, "bt709", kBt709, 1920,
                    1080, {}},
        ConvertCase{"I420_BGRx_bt601", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_BGRx, "bt601", kBt601, 640,
                    360, {}},
        ConvertCase{"I420_xRGB_bt2020", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_xRGB, "bt2020", kBt2020, 130,
                    66, {}},
        ConvertCase{"I420_RGBx_full_range", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_RGBx, "1:4:0:0" /* full-range BT.601, as JPEG */, kJpeg, 96,
                    64, {}},
        ConvertCase{"YV12_BGRA", GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_BGRA, "bt709", kBt709, 64, 32, {}},
        ConvertCase{"NV12_BGRx", GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_BGRx, "bt709", kBt709, 160, 90, {}},
        ConvertCase{"NV21_xBGR", GST_VIDEO_FORMAT_NV21, GST_VIDEO_FORMAT_xBGR, "bt601", kBt601, 160, 90, {}},
        // Widths that leave a plain tail after the vector part, odd heights.
        ConvertCase{"I420_odd_size", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_BGRx, "bt709", kBt709, 67, 35,
                    {}},
        ConvertCase{"NV12_odd_size", GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_ARGB, "bt601", kBt601, 45, 9,
                    {}},
        // A crop of the frame, as a source rectangle or a window smaller than the picture makes.
        ConvertCase{"I420_crop", GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_BGRx, "bt709", kBt709, 320, 240,
                    {34, 18, 201, 97}},
        ConvertCase{"NV21_crop", GST_VIDEO_FORMAT_NV21, GST_VIDEO_FORMAT_BGRx, "bt709", kBt709, 320, 240,
                    {2, 100, 96, 40}}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// The vector part and the plain rows compute the same bytes: a row's
// result does not depend on the width it is drawn at.
TEST(UnscaledConversionRows, VectorAndPlainRowsAgree) {
  if (!wp::HaveRowSimd()) GTEST_SKIP() << "no vector rows on this processor";
  const GstVideoInfo in = Info(GST_VIDEO_FORMAT_I420, 256, 2, "bt709");
  GstBuffer* frame = Noise(in, 11);
  GstVideoFrame src;
  ASSERT_TRUE(gst_video_frame_map(&src, const_cast<GstVideoInfo*>(&in), frame, GST_MAP_READ));
  wp::YuvToRgbMatrix m;
  ASSERT_TRUE(YuvToRgb::MatrixOf(in, &m));
  const wp::RgbLayout layout{2, 1, 0, 3};
  std::vector<uint8_t> vector(256 * 4), plain(256 * 4);
  wp::YuvRow row{static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&src, 0)),
                 static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&src, 1)),
                 static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&src, 2)),
                 1,
                 vector.data(),
                 256};
  // The result is the number of pixels done. All 256 are required here, so that no part of the row
  // goes uncompared.
  EXPECT_EQ(wp::ConvertRowSimd(row, m, layout), 256);
  // Only the output changes. Input, matrix and layout stay the same, so any difference comes from
  // the arithmetic. The last argument of the plain call, 0, starts it at the first pixel.
  row.out = plain.data();
  wp::ConvertRowPlain(row, m, layout, 0);
  EXPECT_EQ(vector, plain);
  gst_video_frame_unmap(&src);
  gst_buffer_unref(frame);
}

// What the presenter must leave to the converter.
TEST(UnscaledConversionRows, LeavesScalingAndOtherLayoutsToTheConverter) {
  const GstVideoInfo i420 = Info(GST_VIDEO_FORMAT_I420, 64, 32, "bt709");
  const GstVideoInfo bgrx = Info(GST_VIDEO_FORMAT_BGRx, 64, 32, nullptr);
  const PixelRect whole{0, 0, 64, 32};
  // The plain case that the refusals below depart from. It is taken on exactly when the processor
  // has vector rows.
  EXPECT_EQ(YuvToRgb::Handles(i420, whole, bgrx), wp::HaveRowSimd());
  EXPECT_FALSE(YuvToRgb::Handles(i420, whole, Info(GST_VIDEO_FORMAT_BGRx, 128, 64, nullptr)))
      << "scaled";
  // Starting at column 1 would split the pair of pixels that shares the first chroma sample. The
  // output is 63 wide to match, so scaling cannot be the reason for the refusal.
  EXPECT_FALSE(YuvToRgb::Handles(i420, PixelRect{1, 0, 63, 32},
                                 Info(GST_VIDEO_FORMAT_BGRx, 63, 32, nullptr)))
      << "a crop between chroma samples";
  EXPECT_FALSE(YuvToRgb::Handles(i420, whole, Info(GST_VIDEO_FORMAT_RGB16, 64, 32, nullptr)))
      << "16-bit pixels";
  EXPECT_FALSE(YuvToRgb::Handles(Info(GST_VIDEO_FORMAT_Y444, 64, 32, "bt709"), whole, bgrx))
      << "4:4:4";
  EXPECT_FALSE(YuvToRgb::Handles(Info(GST_VIDEO_FORMAT_I420_10LE, 64, 32, "bt709"), whole, bgrx))
      << "10-bit";
  // Here and below a copy of the accepted input has a single field changed, so that field alone
  // must cause the refusal.
  GstVideoInfo rgbMatrix = i420;
  rgbMatrix.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_RGB;
  EXPECT_FALSE(YuvToRgb::Handles(rgbMatrix, whole, bgrx)) << "no YUV matrix";
  GstVideoInfo interlaced = i420;
  interlaced.interlace_mode = GST_VIDEO_INTERLACE_MODE_INTERLEAVED;
  EXPECT_FALSE(YuvToRgb::Handles(interlaced, whole, bgrx)) << "interlaced";
}

}  // namespace
