/*
 * Opens an xcb connection, maps a window on it and reads the window's pixels back as Rgb values.
 * Create records how the root visual packs a pixel; Pack and Unpack convert between those masks
 * and 8-bit channels. Clear, Resize and Destroy each go through Sync, a round trip after which the
 * server has handled the earlier requests. Capture then reads what the server holds, at the size
 * kept in width_ and height_, and NotAll compares that with one colour.
 */
#include "support/x11_window.h"
#include "support/x_clients.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace wp::test {
namespace {

// The zero test is needed because __builtin_ctz(0) is undefined.
int Shift(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }
int Bits(uint32_t mask) { return __builtin_popcount(mask); }

// Keeps the high bits of the channel: with mask 0xf800 (5 bits), 255 becomes 255 >> 3 = 31,
// shifted left by 11 to 0xf800.
uint32_t Pack(uint8_t value, uint32_t mask) {
  const int bits = Bits(mask);
  if (bits == 0) return 0;
  return (static_cast<uint32_t>(value) >> (8 - std::min(bits, 8))) << Shift(mask) & mask;
}

// Narrow channels do not come back exactly: 130 packs into 5 bits as 16 and unpacks as 16 << 3 |
// 16 >> 2 = 132, so comparisons need a tolerance.
uint8_t Unpack(uint32_t pixel, uint32_t mask) {
  const int bits = Bits(mask);
  if (bits == 0) return 0;
  uint32_t v = (pixel & mask) >> Shift(mask);
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  // Widen by repeating the high bits: 5-bit 31 becomes 255.
  return static_cast<uint8_t>((v << (8 - bits)) | (v >> (2 * bits - 8 > 0 ? 2 * bits - 8 : 0)));
}

}  // namespace

// The int casts make the channels print as numbers; a uint8_t would print as a character.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::unique_ptr<X11Window> X11Window::Create(int width, int height, Rgb background,
                                             const char* display) {
  // A server whose last client just left resets, and refuses connections
  // meanwhile (Xvfb without -noreset): try again for a while.
  int screenNumber = 0;
  xcb_connection_t* c = nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // xcb_connect returns an object even when it fails, so each failed attempt has to be
    // disconnected before the next.
    c = xcb_connect(display, &screenNumber);
    if (!xcb_connection_has_error(c)) break;
    xcb_disconnect(c);
    c = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!c) return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto screens = xcb_setup_roots_iterator(setup);
  // xcb_connect stored the screen that the display name selects; step the iterator to it.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;

  // From here on w owns the connection, so the early return below still destroys the window and
  // disconnects.
  std::unique_ptr<X11Window> w(new X11Window);
  w->connection_ = c;
  w->root_ = screen->root;
  w->width_ = width;
  w->height_ = height;
  w->background_ = background;
  w->lsbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) {
        w->masks_[0] = v.data->red_mask;
        w->masks_[1] = v.data->green_mask;
        w->masks_[2] = v.data->blue_mask;
      }
  // Storage size is looked up by depth because the two can differ: a 24-bit pixel is commonly
  // stored in 32 bits.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == screen->root_depth) w->bitsPerPixel_ = f.data->bits_per_pixel;

  w->window_ = xcb_generate_id(c);
  const uint32_t pixel = Pack(background.r, w->masks_[0]) | Pack(background.g, w->masks_[1]) |
                         Pack(background.b, w->masks_[2]);
  // Override-redirect: no window manager moves or resizes it behind the test's back.
  // Backing store: other tests' windows share the screen and may be mapped
  // over this one; its pixels still read back as drawn.
  const uint32_t values[] = {pixel, XCB_BACKING_STORE_WHEN_MAPPED, 1,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // The server reads the values in the order of the mask's bits, lowest first, so an attribute
  // added here needs its value at the matching place in the array.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w->window_, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE | XCB_CW_OVERRIDE_REDIRECT |
                        XCB_CW_EVENT_MASK,
                    values);
  xcb_map_window(c, w->window_);
  xcb_flush(c);
  // Shown once the server has exposed it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool exposed = false;
  while (!exposed && std::chrono::steady_clock::now() < deadline) {
    // This call does not block and returns null both when no event is queued and when the
    // connection has failed, hence the error check. The poll after it sleeps up to 50 ms for more
    // data instead of spinning.
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) break;
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      poll(&fd, 1, 50);
      continue;
    }
    // The top bit only marks an event sent by another client, so it is masked off before
    // comparing.
    exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
    free(event);
  }
  if (!exposed) return nullptr;
  w->Sync();
  return w;
}

X11Window::~X11Window() {
  if (!destroyed_) xcb_destroy_window(connection_, window_);
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

// The server handles a connection's requests in order, so once this reply is in, those sent before
// it have been processed. The answer itself is not used.
void X11Window::Sync() const {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  // Events of this window are of no interest once they are in.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
}

std::vector<Rgb> X11Window::Capture() const {
  std::vector<Rgb> pixels;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, width_, height_, ~0u),
      nullptr);
  if (!reply) return pixels;
  const uint8_t* data = xcb_get_image_data(reply);
  // Rows may be padded, so the stride comes from the size of the reply, not from the width.
  const size_t stride = xcb_get_image_data_length(reply) / height_;
  const int bytes = bitsPerPixel_ / 8;
  pixels.reserve(static_cast<size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = data + y * stride;
    for (int x = 0; x < width_; ++x) {
      uint32_t value = 0;
      for (int i = 0; i < bytes; ++i) {
        // With four bytes 10 20 30 00 (hex), least significant first gives 0x00302010; the other
        // order shifts by 24, 16, 8 and 0 and gives 0x10203000.
        const int shift = lsbFirst_ ? 8 * i : 8 * (bytes - 1 - i);
        value |= static_cast<uint32_t>(row[x * bytes + i]) << shift;
      }
      pixels.push_back(
          {Unpack(value, masks_[0]), Unpack(value, masks_[1]), Unpack(value, masks_[2])});
    }
  }
  free(reply);
  return pixels;
}

std::string X11Window::NotAll(Rgb colour, int tolerance, int margin) const {
  const std::vector<Rgb> pixels = Capture();
  // Capture returns an empty vector on failure; without this check the loop would index past its
  // end.
  if (pixels.size() != static_cast<size_t>(width_) * height_) return "could not read the window";
  // A margin of half the width or height leaves no pixel to compare, and the result is "".
  for (int y = margin; y < height_ - margin; ++y)
    for (int x = margin; x < width_ - margin; ++x) {
      const Rgb got = pixels[static_cast<size_t>(y) * width_ + x];
      if (!Near(got, colour, tolerance)) {
        std::ostringstream out;
        out << got << " at " << x << "," << y;
        return out.str();
      }
    }
  return "";
}

void X11Window::Clear() {
  // A width and height of 0 extend the area to the window's far edges.
  xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
  Sync();
}

void X11Window::Resize(int width, int height) {
  const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  Sync();
  // Capture and NotAll take their bounds from these, so they must follow the window's size.
  width_ = width;
  height_ = height;
}

void X11Window::Destroy() {
  if (destroyed_) return;
  xcb_destroy_window(connection_, window_);
  Sync();
  // Keeps a second call and the destructor from destroying the same id again.
  destroyed_ = true;
}

std::vector<uint32_t> X11Window::ChildrenOf(uint32_t window) const {
  std::vector<uint32_t> children;
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
  if (!tree) return children;
  const xcb_window_t* ids = xcb_query_tree_children(tree);
  // The ids point into the reply, so they are copied before it is freed. A failed query gives an
  // empty list, the same as a window without children.
  children.assign(ids, ids + xcb_query_tree_children_length(tree));
  free(tree);
  return children;
}

std::vector<uint32_t> X11Window::Children() const { return ChildrenOf(window_); }

std::vector<uint32_t> X11Window::TopLevelWindows() const {
  return MadeByThisProcess(connection_, ChildrenOf(root_));
}

}  // namespace wp::test
