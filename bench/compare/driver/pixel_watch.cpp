/*
 * Samples one root-window pixel and compares it with an expected colour. The constructor connects
 * to the display and takes the channel masks from the root visual; Matches() then uses them to
 * turn each fetched pixel into 8-bit channels. When setup fails, the connection stays null and
 * Matches() answers false.
 */
#include "pixel_watch.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>

namespace bench {
namespace {

// Shifts the channel down to bit 0 and scales it to 0..255. With mask 0xF800 the shift is 11 and
// the maximum 31, so a value of 16 becomes 131. A zero mask returns early because __builtin_ctz(0)
// is undefined.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t value = (pixel & mask) >> shift;
  uint32_t max = mask >> shift;
  return static_cast<uint8_t>(value * 255 / max);
}

bool Near(uint8_t a, uint8_t b, int tolerance) { return std::abs(int(a) - int(b)) <= tolerance; }

}  // namespace

PixelWatch::PixelWatch() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    // XCB returns a connection object even on failure, and it still has to be released.
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_t* screen = it.data;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
       xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
         xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) {
        redMask_ = v.data->red_mask;
        greenMask_ = v.data->green_mask;
        blueMask_ = v.data->blue_mask;
      }
  root_ = screen->root;
  // Set last, so usable() is true only once the root and masks are filled in.
  connection_ = c;
}

PixelWatch::~PixelWatch() {
  if (connection_) xcb_disconnect(connection_);
}

bool PixelWatch::Matches(const PixelTarget& t) {
  if (!connection_) return false;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(t.x),
                    static_cast<int16_t>(t.y), 1, 1, ~0u),
      nullptr);
  if (!reply) return false;
  bool match = false;
  if (xcb_get_image_data_length(reply) >= 4) {
    uint32_t pixel;
    std::memcpy(&pixel, xcb_get_image_data(reply), 4);  // 32 bits per pixel at depth 24
    match = Near(Channel(pixel, redMask_), t.r, t.tolerance) &&
            Near(Channel(pixel, greenMask_), t.g, t.tolerance) &&
            Near(Channel(pixel, blueMask_), t.b, t.tolerance);
  }
  free(reply);
  return match;
}

}  // namespace bench
