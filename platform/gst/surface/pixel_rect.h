// A rectangle of window pixels.
#pragma once

namespace wp {

// Compares by position and size, so empty rectangles at different places are unequal; one side of
// zero or less means empty.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const PixelRect& o) const { return !(*this == o); }
};

}  // namespace wp
