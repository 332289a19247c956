// A real, mapped top-level X11 window for tests, on a connection of its own:
// a known background colour, its pixels as the server has them, and its
// child windows. DISPLAY names the server (tools/test starts Xvfb).
//
// Windows of parallel tests would cover each other: tests that read pixels
// take the CTest resource lock "x11_screen" (wp_add_test ... LOCKS x11_screen).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "wintypes.h"

struct xcb_connection_t;

namespace wp::test {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);
// Each channel within `tolerance`.
bool Near(const Rgb& a, const Rgb& b, int tolerance);

class X11Window {
 public:
  // Null when no display can be reached. `display` null: $DISPLAY.
  static std::unique_ptr<X11Window> Create(int width, int height, Rgb background,
                                           const char* display = nullptr);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  uint32_t id() const { return window_; }
  HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window_)); }
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb background() const { return background_; }

  // Every pixel, row after row (width() * height()).
  std::vector<Rgb> Capture() const;
  // "" when every pixel but a `margin` along the edges (where scaling
  // rounds) is within `tolerance` of `colour`; else the first that is not.
  std::string NotAll(Rgb colour, int tolerance, int margin) const;
  // Paints the whole window with its background again.
  void Clear();
  // Returns once the server has resized it.
  void Resize(int width, int height);
  // Returns once the server has destroyed it; id() keeps the old value.
  void Destroy();
  std::vector<uint32_t> Children() const;
  // The display's top-level windows that this process's clients made: other
  // programs (tests running beside this one) make and destroy theirs.
  std::vector<uint32_t> TopLevelWindows() const;

 private:
  X11Window() = default;
  void Sync() const;
  std::vector<uint32_t> ChildrenOf(uint32_t window) const;

  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  uint32_t window_ = 0;
  bool destroyed_ = false;
  int width_ = 0;
  int height_ = 0;
  Rgb background_;
  // How the root visual packs a pixel.
  uint32_t masks_[3] = {};
  int bitsPerPixel_ = 0;
  bool lsbFirst_ = true;
};

}  // namespace wp::test
