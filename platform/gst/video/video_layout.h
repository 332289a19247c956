// Where a video frame goes in a window: scaled to fit the destination
// rectangle with its display aspect ratio kept, centred, and black bars over
// the rest of that rectangle. Everything is clipped to the window.
#pragma once

#include "mf_runtime.h"
#include "pixel_rect.h"

namespace wp {

struct FrameShape {
  int width = 0;
  int height = 0;
  int parN = 1;  // pixel aspect ratio
  int parD = 1;
};

struct VideoLayout {
  PixelRect crop;     // frame pixels shown (only the part that lands in the window)
  PixelRect picture;  // where they land in the window; empty: nothing to draw
  PixelRect bars[4];  // the destination rectangle's parts the picture leaves
  int barCount = 0;

  bool operator==(const VideoLayout& o) const;
  bool operator!=(const VideoLayout& o) const { return !(*this == o); }
};

// `source` is a valid normalized rectangle, `dest` one with right >= left
// and bottom >= top, in window pixels; it may reach outside the window.
VideoLayout ComputeLayout(const FrameShape& frame, const MFVideoNormalizedRect& source,
                          const RECT& dest, int windowWidth, int windowHeight);

}  // namespace wp
