// Fitting frames into the destination rectangle: letterboxing, pixel aspect
// ratio, crops, and clipping to the window.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "video_layout.h"

namespace wp {
// Declared in wp beside PixelRect so that argument-dependent lookup finds it from inside gtest,
// also for the elements of a vector. A failed comparison then prints {20,52 240x135} and not raw
// bytes.
std::ostream& operator<<(std::ostream& out, const PixelRect& r) {
  return out << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}
}  // namespace wp

namespace {

using wp::PixelRect;

struct LayoutCase {
  const char* name;
  wp::FrameShape frame;
  // The rectangles come in two notations: source and dest hold left, top, right, bottom, while
  // picture, crop and bars hold x, y, width, height. The dest {20, 30, 260, 210} is therefore
  // 240x180.
  MFVideoNormalizedRect source;
  RECT dest;
  PixelRect picture;
  PixelRect crop;
  std::vector<PixelRect> bars;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FitsFrameIntoDestination) {
  const LayoutCase& c = GetParam();
  wp::VideoLayout layout = wp::ComputeLayout(c.frame, c.source, c.dest, 320, 240);
  EXPECT_EQ(layout.picture, c.picture);
  // With no picture the crop has no meaning, so its value is left open.
  if (!c.picture.empty()) {
    EXPECT_EQ(layout.crop, c.crop);
  }
  // Only the first barCount entries count. Comparing vectors checks the number and the order of
  // the bars as well.
  std::vector<PixelRect> bars(layout.bars, layout.bars + layout.barCount);
  EXPECT_EQ(bars, c.bars);
}

constexpr MFVideoNormalizedRect kWhole = {0, 0, 1, 1};

// For the first case, 240 * 90 / 160 gives 135 rows of picture, and the 45 left over split into 22
// above and 23 below. Where the destination runs past the 320 pixel window, 120 of 200 columns
// remain, so the crop keeps 60 of the frame's 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    testing::Values(
        LayoutCase{"WiderFrameGetsBarsAboveAndBelow", {160, 90, 1, 1}, kWhole, {20, 30, 260, 210},
                   {20, 52, 240, 135}, {0, 0, 160, 90}, {{20, 30, 240, 22}, {20, 187, 240, 23}}},
        LayoutCase{"TallerFrameGetsBarsLeftAndRight", {90, 160, 1, 1}, kWhole, {20, 30, 260, 210},
                   {89, 30, 101, 180}, {0, 0, 90, 160}, {{20, 30, 69, 180}, {190, 30, 70, 180}}},
        LayoutCase{"PixelAspectRatioWidensSquareFrame", {100, 100, 2, 1}, kWhole, {0, 0, 320, 240},
                   {0, 40, 320, 160}, {0, 0, 100, 100}, {{0, 0, 320, 40}, {0, 200, 320, 40}}},
        LayoutCase{"SourceRectangleCropsAndSetsShape", {200, 100, 1, 1}, {0.5f, 0, 1, 1},
                   {0, 0, 320, 240}, {40, 0, 240, 240}, {100, 0, 100, 100},
                   {{0, 0, 40, 240}, {280, 0, 40, 240}}},
        LayoutCase{"DestinationPastTheWindowShowsTheFramePartInside", {100, 100, 1, 1}, kWhole,
                   {200, 0, 400, 200}, {200, 0, 120, 200}, {0, 0, 60, 100}, {}},
        LayoutCase{"BarsClippedToTheWindow", {100, 100, 1, 1}, kWhole, {-100, 0, 500, 200},
                   {100, 0, 200, 200}, {0, 0, 100, 100}, {{0, 0, 100, 200}, {300, 0, 20, 200}}},
        LayoutCase{"EmptyDestinationShowsNothing", {100, 100, 1, 1}, kWhole, {10, 10, 10, 50},
                   {}, {}, {}},
        LayoutCase{"DestinationOutsideTheWindowShowsNothing", {100, 100, 1, 1}, kWhole,
                   {400, 0, 500, 100}, {}, {}, {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
