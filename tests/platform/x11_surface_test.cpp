// Drawing into a window through the library's own X connection: both ways of
// sending pixels, and following the window's size and its end.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/x11_window.h"
#include "x11_surface.h"

namespace {

using wp::X11Surface;
using wp::test::Rgb;
using wp::test::X11Window;

// Pixels outside both drawn areas must still have this colour at the end, which shows that nothing
// was drawn too far.
constexpr Rgb kBackground = {10, 90, 30};

// What the test writes at (x, y) of the image: every pixel different.
Rgb PatternAt(int x, int y) {
  // For the 100x60 image used here all three values stay within a byte: red ends at 198, green at
  // 236, and blue runs from 200 down to 101.
  return {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(200 - x)};
}

class Surface : public testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    window_ = X11Window::Create(200, 150, kBackground);
    // Fatal, so that no test body runs with a null `window_`.
    ASSERT_TRUE(window_) << "no X display";
  }
  std::unique_ptr<X11Window> window_;
};

struct TransportCase {
  const char* name;
  X11Surface::Options options;
  // The expected answer of usingSharedMemory(), kept apart from the options that are passed in.
  bool sharedMemory;
};

// Adds the parameter to the fixture above, so the cases share its window set-up.
class SurfaceTransport : public Surface, public testing::WithParamInterface<TransportCase> {};

TEST_P(SurfaceTransport, PutsEveryPixelAtItsPlace) {
  auto surface = X11Surface::Open(window_->id(), GetParam().options);
  ASSERT_TRUE(surface);
  if (surface->format() != GST_VIDEO_FORMAT_BGRx) GTEST_SKIP() << "display is not 24-bit BGRx";
  EXPECT_EQ(surface->width(), 200);
  EXPECT_EQ(surface->height(), 150);

  const X11Surface::Image* image = surface->AcquireImage(100, 60);
  ASSERT_NE(image, nullptr);
  // Asked only now, as the way of sending is known once an image has been acquired.
  EXPECT_EQ(surface->usingSharedMemory(), GetParam().sharedMemory);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(image->buffer, &map, GST_MAP_WRITE));
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&image->info, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      // The stride may be larger than the 400 bytes of a row's pixels, so the row offset can't be
      // computed from the width.
      uint8_t* p = map.data + y * stride + x * 4;
      Rgb c = PatternAt(x, y);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0;
    }
  gst_buffer_unmap(image->buffer, &map);
  surface->PutImage(30, 40);
  const wp::PixelRect black = {0, 0, 10, 10};
  surface->FillBlack(&black, 1);
  surface->Flush();

  std::string mismatch;
  // The flush doesn't wait until the server has drawn, so early captures may show an older state:
  // up to 50 looks, 20 ms apart, and only the last one counts.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::vector<Rgb> pixels = window_->Capture();
    // The loops below read up to index 149 * 200 + 199 = 29999, so a capture of another size must
    // end the test here.
    ASSERT_EQ(pixels.size(), 200u * 150u);
    mismatch.clear();
    // The break leaves only the inner loop; the test for an empty text ends the outer one, so the
    // first wrong pixel is the one reported.
    for (int y = 0; y < 150 && mismatch.empty(); ++y)
      for (int x = 0; x < 200; ++x) {
        Rgb want = kBackground;
        if (x < 10 && y < 10) want = {0, 0, 0};
        // Window coordinates are moved back by the put position: (30, 40) must show the image's
        // (0, 0), and (129, 99) its (99, 59).
        if (x >= 30 && x < 130 && y >= 40 && y < 100) want = PatternAt(x - 30, y - 40);
        if (!(pixels[y * 200 + x] == want)) {
          std::ostringstream out;
          out << "at " << x << "," << y << ": " << pixels[y * 200 + x] << ", want " << want;
          mismatch = out.str();
          break;
        }
      }
    if (mismatch.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(mismatch, "");
}

// With 4096 bytes a request the 60 rows need six of them, so the joins between strips are tested
// as well.
INSTANTIATE_TEST_SUITE_P(
    Ways, SurfaceTransport,
    testing::Values(TransportCase{"SharedMemory", {true, 0}, true},
                    // 4 KiB requests: the 400-byte rows go ten to a request.
                    TransportCase{"RequestsInStrips", {false, 4096}, false}),
    [](const testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST_F(Surface, FollowsTheWindowsSizeAndItsEnd) {
  auto surface = X11Surface::Open(window_->id());
  ASSERT_TRUE(surface);
  window_->Resize(260, 110);
  bool changed = false;
  for (int i = 0; i < 100 && !changed; ++i) {
    // Both the new size and the window's end are learnt by processing events, so each loop calls
    // this before it looks again.
    changed = surface->ProcessEvents();
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(surface->width(), 260);
  EXPECT_EQ(surface->height(), 110);
  EXPECT_FALSE(surface->ProcessEvents());  // reported once

  window_->Destroy();
  for (int i = 0; i < 100 && surface->usable(); ++i) {
    surface->ProcessEvents();
    if (surface->usable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(surface->usable());
  // After the window's end the drawing calls must still return: acquiring gives null, and the two
  // calls below do nothing that the test could trip over.
  EXPECT_EQ(surface->AcquireImage(10, 10), nullptr);
  surface->PutImage(0, 0);  // harmless on a window that is gone
  surface->Flush();
}

TEST_F(Surface, WindowThatDoesNotExistIsRefused) {
  // Saved first, so that Open gets an id that was valid a moment ago. The second id, 0, is X's
  // None and never names a window.
  const uint32_t id = window_->id();
  window_->Destroy();
  EXPECT_FALSE(X11Surface::Open(id));
  EXPECT_FALSE(X11Surface::Open(0));
}

}  // namespace
