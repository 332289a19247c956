// Drawing into a window through the library's own X connection: both ways of
// sending pixels, and following the window's size and its end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/x11_window.h"
#include "support/x_server.h"
#include "x11_surface.h"

namespace {

using wp::X11Surface;
using wp::test::Rgb;
using wp::test::X11Window;

// Three different values, none of them 0: a pixel left alone can't be taken for the black fill,
// and swapped channels show.
constexpr Rgb kBackground = {10, 90, 30};

// What the test writes at (x, y) of the image: every pixel different.
Rgb PatternAt(int x, int y) {
  // The casts wrap at 256. In a 100x60 image nothing wraps, as red ends at 198 and green at 236;
  // in a 400x300 one green starts again every 64 rows, so row 64 looks like row 0.
  return {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(200 - x)};
}

// Takes a plain function pointer, so a lambda passed here can't capture. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void Fill(const X11Surface::Image& image, Rgb (*colour)(int x, int y)) {
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(image.buffer, &map, GST_MAP_WRITE));
  // Rows may be padded, so the step from one to the next is the image's own stride and not width *
  // 4.
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&image.info, 0);
  for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&image.info); ++y)
    for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&image.info); ++x) {
      uint8_t* p = map.data + y * stride + x * 4;
      const Rgb c = colour(x, y);
      // Blue comes first in memory: this is right only for BGRx, four bytes a pixel.
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0;
    }
  gst_buffer_unmap(image.buffer, &map);
}

// The first pixel of the window that differs from `want`, or "".
std::string Mismatch(const X11Window& window, Rgb (*want)(int x, int y)) {
  std::vector<Rgb> pixels = window.Capture();
  // Keeps the indexing below in range. The text is not empty, so a failed capture counts as a
  // mismatch and MismatchWithin tries again.
  if (pixels.size() != static_cast<size_t>(window.width()) * window.height()) return "no pixels";
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x)
      if (!(pixels[y * window.width() + x] == want(x, y))) {
        std::ostringstream out;
        out << "at " << x << "," << y << ": " << pixels[y * window.width() + x] << ", want "
            << want(x, y);
        return out.str();
      }
  return "";
}

// The server draws in its own time, so a first look may come too early. Looks every 20 ms until
// the window matches or the time is up, at least once in any case, and returns what the last look
// found.
std::string MismatchWithin(const X11Window& window, Rgb (*want)(int x, int y), int seconds) {
  std::string mismatch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    mismatch = Mismatch(window, want);
    if (mismatch.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return mismatch;
}

class Surface : public testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    window_ = X11Window::Create(200, 150, kBackground);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `window_`
    // without checking it.
    ASSERT_TRUE(window_) << "no X display";
  }
  std::unique_ptr<X11Window> window_;
};

struct TransportCase {
  const char* name;
  X11Surface::Options options;
  // What the surface must report once it has an image; `options` holds only what was asked for.
  bool sharedMemory;
};

class SurfaceTransport : public Surface, public testing::WithParamInterface<TransportCase> {};

TEST_P(SurfaceTransport, PutsEveryPixelAtItsPlace) {
  auto surface = X11Surface::Open(window_->id(), GetParam().options);
  ASSERT_TRUE(surface);
  if (surface->format() != GST_VIDEO_FORMAT_BGRx) GTEST_SKIP() << "display is not 24-bit BGRx";
  EXPECT_EQ(surface->width(), 200);
  EXPECT_EQ(surface->height(), 150);

  // The transport is checked after this call because a surface has none to report before its first
  // image.
  const X11Surface::Image* image = surface->AcquireImage(100, 60);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(surface->usingSharedMemory(), GetParam().sharedMemory);
  Fill(*image, PatternAt);
  // The picture covers x 30 to 129 and y 40 to 99, clear of the window's edges and of the black
  // square. An offset that is lost or swapped therefore shows as a mismatch.
  surface->PutImage(30, 40);
  const wp::PixelRect black = {0, 0, 10, 10};
  surface->FillBlack(&black, 1);
  surface->Flush();
  EXPECT_EQ(MismatchWithin(
                *window_,
                [](int x, int y) {
                  if (x < 10 && y < 10) return Rgb{0, 0, 0};
                  if (x >= 30 && x < 130 && y >= 40 && y < 100) return PatternAt(x - 30, y - 40);
                  return kBackground;
                },
                3),
            "");
}

// In strips, the 60 rows of the picture take six requests, so each strip after the first must land
// at its own height.
INSTANTIATE_TEST_SUITE_P(
    Ways, SurfaceTransport,
    testing::Values(TransportCase{"SharedMemory", {true, 0, {}}, true},
                    // 4 KiB requests: the 400-byte rows go ten to a request.
                    TransportCase{"RequestsInStrips", {false, 4096, {}}, false}),
    [](const testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST_F(Surface, FollowsTheWindowsSizeAndItsEnd) {
  auto surface = X11Surface::Open(window_->id());
  ASSERT_TRUE(surface);
  // One side grows and the other shrinks, so neither old value can pass for the new one.
  window_->Resize(260, 110);
  bool changed = false;
  // The change arrives as an event some time after the call, so it is polled for about a second.
  // The loop stops at the first true, which leaves the later call to show that nothing is reported
  // twice.
  for (int i = 0; i < 100 && !changed; ++i) {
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
  EXPECT_EQ(surface->AcquireImage(10, 10), nullptr);
  surface->PutImage(0, 0);  // harmless on a window that is gone
  surface->Flush();
}

TEST_F(Surface, WindowThatDoesNotExistIsRefused) {
  // The id is read while the window still exists, to be used after its end.
  const uint32_t id = window_->id();
  window_->Destroy();
  EXPECT_FALSE(X11Surface::Open(id));
  EXPECT_FALSE(X11Surface::Open(0));
}

// Runs on a server of its own, since stopping the display that other tests use would hold them up
// too. Window and surface are opened before the stop, because opening needs the server's answers.
TEST(SurfaceOnStoppedServer, NothingWaitsForTheServerAndDrawingResumes) {
  gst_init(nullptr, nullptr);
  wp::test::PrivateXServer server("640x480x24");
  if (server.display().empty()) GTEST_SKIP() << "could not start Xvfb";
  auto window = X11Window::Create(400, 300, kBackground, server.display().c_str());
  ASSERT_TRUE(window);
  X11Surface::Options options;
  options.sharedMemory = false;  // pictures travel through the socket
  options.display = server.display();
  auto surface = X11Surface::Open(window->id(), options);
  ASSERT_TRUE(surface);

  server.Stop();
  // Each picture is more than the socket holds: a surface that wrote all of
  // it would wait for ever on the second. Should it, the watchdog lets the
  // server run again after a while, so that the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a notification that comes before the wait starts, as well as spurious
    // wakeups. It is false after the wait only if the 20 seconds ran out.
    if (!cond.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) server.Resume();
  });
  const auto start = std::chrono::steady_clock::now();
  const wp::PixelRect bar = {0, 0, 400, 10};
  for (int i = 0; i < 40; ++i) {
    // A null image means that the surface takes no picture now, so this one is dropped. The bar,
    // the flush and the events still run in every round, as they must not block either.
    if (surface->AcquireImage(400, 300)) surface->PutImage(0, 0);
    surface->FillBlack(&bar, 1);
    surface->Flush();
    surface->ProcessEvents();
  }
  // Kept below the watchdog's 20 seconds: a loop that only went on because the watchdog resumed
  // the server is too late to pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(surface->usable());
  {
    // Set under the lock, or the notification could fall between the watchdog's check and its wait
    // and be lost.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cond.notify_all();
  // The thread uses locals of this test by reference, and destroying a thread that is not joined
  // ends the process. So no ASSERT, which would return early, stands between its start and this
  // line.
  watchdog.join();

  server.Resume();
  const X11Surface::Image* image = nullptr;
  // Up to 250 tries 20 ms apart, about five seconds, for the server to catch up with what was sent
  // while it stood still.
  for (int i = 0; i < 250 && !image; ++i) {
    surface->ProcessEvents();
    image = surface->AcquireImage(400, 300);
    if (!image) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(image, nullptr) << "the surface never took pictures again";
  // Covers the whole window, so pictures and bars from the loop above have no part in the result.
  Fill(*image, PatternAt);
  surface->PutImage(0, 0);
  surface->Flush();
  EXPECT_EQ(MismatchWithin(*window, PatternAt, 5), "");
}

}  // namespace
