/*
 * Computes, without drawing, which frame pixels go where in the window. The normalized source
 * becomes a whole-pixel crop, the crop's display shape is fitted and centred in the destination,
 * and the space around it becomes up to four bars. All of this is done in 64-bit, unclipped
 * coordinates; then the bars and picture are clipped, and the visible picture is mapped back to a
 * smaller crop. The result depends on the arguments alone, so equal layouts mean nothing moved.
 */
#include "video_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wp {
namespace {

// Rectangles before clipping can exceed int: a destination may be any RECT.
struct WideRect {
  int64_t left, top, right, bottom;
};

PixelRect Clip(const WideRect& r, int windowWidth, int windowHeight) {
  int64_t left = std::max<int64_t>(r.left, 0);
  int64_t top = std::max<int64_t>(r.top, 0);
  int64_t right = std::min<int64_t>(r.right, windowWidth);
  int64_t bottom = std::min<int64_t>(r.bottom, windowHeight);
  // Past this test the edges lie between 0 and the window size, so the casts to int lose nothing.
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

// The frame pixels [first, last) that a normalized span covers, never empty.
void CropSpan(float from, float to, int size, int* first, int* last) {
  *first = std::clamp(static_cast<int>(std::lround(from * size)), 0, size - 1);
  *last = std::clamp(static_cast<int>(std::lround(to * size)), *first + 1, size);
}

}  // namespace

bool VideoLayout::operator==(const VideoLayout& o) const {
  if (crop != o.crop || picture != o.picture || barCount != o.barCount) return false;
  // Entries from barCount on are unused and do not count.
  for (int i = 0; i < barCount; ++i)
    if (bars[i] != o.bars[i]) return false;
  return true;
}

VideoLayout ComputeLayout(const FrameShape& frame, const MFVideoNormalizedRect& source,
                          const RECT& dest, int windowWidth, int windowHeight) {
  VideoLayout layout;
  // The default layout has neither picture nor bars, so a bad frame shape or an empty destination
  // draws nothing.
  if (frame.width <= 0 || frame.height <= 0 || frame.parN <= 0 || frame.parD <= 0) return layout;
  const WideRect d{dest.left, dest.top, dest.right, dest.bottom};
  const int64_t destWidth = d.right - d.left;
  const int64_t destHeight = d.bottom - d.top;
  if (destWidth <= 0 || destHeight <= 0) return layout;

  int cropLeft, cropRight, cropTop, cropBottom;
  CropSpan(source.left, source.right, frame.width, &cropLeft, &cropRight);
  CropSpan(source.top, source.bottom, frame.height, &cropTop, &cropBottom);
  const double cropWidth = cropRight - cropLeft;
  const double cropHeight = cropBottom - cropTop;

  // Fit the crop's display shape into the destination.
  const double aspect = cropWidth * frame.parN / (cropHeight * frame.parD);
  int64_t fitWidth = destWidth;
  int64_t fitHeight = destHeight;
  // The side with room to spare shrinks. A 1920x1080 frame with square pixels in an 800x800
  // destination has aspect 1.78: 800 is not above 1422, so the height becomes 450. The minimum of
  // 1 keeps the scale divisions below from dividing by zero.
  if (destWidth > destHeight * aspect) {
    fitWidth = std::max<int64_t>(1, std::llround(destHeight * aspect));
  } else {
    fitHeight = std::max<int64_t>(1, std::llround(destWidth / aspect));
  }
  WideRect fit;
  // Halving rounds down, so an odd spare pixel goes to the right or bottom bar.
  fit.left = d.left + (destWidth - fitWidth) / 2;
  fit.top = d.top + (destHeight - fitHeight) / 2;
  fit.right = fit.left + fitWidth;
  fit.bottom = fit.top + fitHeight;

  // The upper and lower bars take the full width, the side bars just the picture's height, so none
  // overlap. In the 800x800 example they are rows 0 to 175 and 625 to 800; the side bars are empty
  // and dropped below.
  const WideRect bars[4] = {
      {d.left, d.top, d.right, fit.top},                 // above
      {d.left, fit.bottom, d.right, d.bottom},           // below
      {d.left, fit.top, fit.left, fit.bottom},           // left
      {fit.right, fit.top, d.right, fit.bottom},         // right
  };
  for (const WideRect& bar : bars) {
    PixelRect clipped = Clip(bar, windowWidth, windowHeight);
    if (!clipped.empty()) layout.bars[layout.barCount++] = clipped;
  }

  layout.picture = Clip(fit, windowWidth, windowHeight);
  // The bars stay in the layout: they can be visible when the picture is wholly outside the
  // window.
  if (layout.picture.empty()) return layout;
  // The frame pixels behind the part of the picture inside the window.
  const double scaleX = cropWidth / fitWidth;
  const double scaleY = cropHeight / fitHeight;
  const PixelRect& p = layout.picture;
  // Rounding outwards takes in frame pixels that are partly visible. If the window shows the left
  // 400 of 800 picture columns of a 1920-wide crop, the scale is 2.4 and columns 0 to 960 remain.
  int left = cropLeft + static_cast<int>(std::floor((p.x - fit.left) * scaleX));
  int right = cropLeft + static_cast<int>(std::ceil((p.x + p.width - fit.left) * scaleX));
  int top = cropTop + static_cast<int>(std::floor((p.y - fit.top) * scaleY));
  int bottom = cropTop + static_cast<int>(std::ceil((p.y + p.height - fit.top) * scaleY));
  // Left and top are clamped first: they leave room for one pixel, so the lower bounds for right
  // and bottom cannot pass the crop's edge.
  left = std::clamp(left, cropLeft, cropRight - 1);
  top = std::clamp(top, cropTop, cropBottom - 1);
  right = std::clamp(right, left + 1, cropRight);
  bottom = std::clamp(bottom, top + 1, cropBottom);
  layout.crop = {left, top, right - left, bottom - top};
  return layout;
}

}  // namespace wp
