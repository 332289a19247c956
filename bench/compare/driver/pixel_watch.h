// Watches the screen for the test picture's colour: polls one pixel of the
// root window with GetImage. With no compositor (Xvfb, no window manager) the
// root's image holds whatever any window drew there.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace bench {

struct PixelTarget {
  int x = 0, y = 0;
  uint8_t r = 0, g = 0, b = 0;
  int tolerance = 40;  // per channel: decoding and colour conversion move it a little
};

class PixelWatch {
 public:
  PixelWatch();
  ~PixelWatch();
  bool usable() const { return connection_ != nullptr; }
  // Whether the pixel shows the colour now.
  bool Matches(const PixelTarget& target);

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  uint32_t redMask_ = 0, greenMask_ = 0, blueMask_ = 0;
};

}  // namespace bench
