// Every surface of the process on one X connection: one client for the
// server whatever the number of windows, gone with the last surface; each
// surface draws its own picture from its own thread; what happens to one
// window reaches only the surfaces on it. On a private server, so that the
// server's count of our clients is exact.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x11_window.h"
#include "support/x_clients.h"
#include "support/x_server.h"
#include "x11_surface.h"

namespace {

using namespace std::chrono_literals;
using wp::X11Surface;
using wp::test::Rgb;
using wp::test::X11Window;

constexpr Rgb kBackground = {10, 90, 30};
constexpr int kWidth = 120;
constexpr int kHeight = 90;

Rgb ColourOf(int surface) {
  return {static_cast<uint8_t>(40 + 50 * surface), static_cast<uint8_t>(200 - 40 * surface),
          static_cast<uint8_t>(30 * surface)};
}

void Paint(const X11Surface::Image& image, Rgb colour) {
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(image.buffer, &map, GST_MAP_WRITE));
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&image.info, 0);
  for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&image.info); ++y)
    for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&image.info); ++x) {
      uint8_t* p = map.data + y * stride + x * 4;
      p[0] = colour.b;
      p[1] = colour.g;
      p[2] = colour.r;
      p[3] = 0;
    }
  gst_buffer_unmap(image.buffer, &map);
}

// Draws one whole-window picture; false when the surface took none (the
// server still reads the one before).
bool Draw(X11Surface& surface, Rgb colour) {
  surface.ProcessEvents();
  const X11Surface::Image* image = surface.AcquireImage(kWidth, kHeight);
  if (!image) return false;
  Paint(*image, colour);
  surface.PutImage(0, 0);
  surface.Flush();
  return true;
}

// The same, tried again for a while.
bool DrawWithin(X11Surface& surface, Rgb colour) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (Draw(surface, colour)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// "" once every pixel of the window is `colour` (within 5 s), else the first that is not.
std::string ShowsWithin(const X11Window& window, Rgb colour) {
  std::string wrong;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    wrong.clear();
    std::vector<Rgb> pixels = window.Capture();
    if (pixels.size() != static_cast<size_t>(window.width()) * window.height()) wrong = "no pixels";
    for (size_t i = 0; i < pixels.size() && wrong.empty(); ++i)
      if (!(pixels[i] == colour)) {
        std::ostringstream out;
        out << pixels[i] << " at " << i % window.width() << "," << i / window.width();
        wrong = out.str();
      }
    if (wrong.empty()) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return wrong;
}

// Windows of the test start at the screen's top-left corner: side by side
// they can each be read whole.
void Place(const std::string& display, uint32_t window, int x, int y) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
  EXPECT_EQ(error, nullptr);
  free(error);
  xcb_disconnect(c);
}

class SharedConnection : public testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    // -noreset: the server stays up between the test's connections.
    server_ = std::make_unique<wp::test::PrivateXServer>("640x480x24", true);
    if (server_->display().empty()) GTEST_SKIP() << "could not start Xvfb";
  }
  // `count` windows side by side, each on a test connection of its own.
  void MakeWindows(int count) {
    for (int i = 0; i < count; ++i) {
      windows_.push_back(X11Window::Create(kWidth, kHeight, kBackground, display()));
      ASSERT_TRUE(windows_.back());
      Place(server_->display(), windows_.back()->id(), (i % 4) * (kWidth + 10),
            (i / 4) * (kHeight + 10));
    }
  }
  std::unique_ptr<X11Surface> Open(int window, bool sharedMemory = true) {
    X11Surface::Options options;
    options.display = server_->display();
    options.sharedMemory = sharedMemory;
    if (!sharedMemory) options.maxRequestBytes = 4096;  // pictures in many strips
    return X11Surface::Open(windows_[window]->id(), options);
  }
  const char* display() const { return server_->display().c_str(); }

  std::unique_ptr<wp::test::PrivateXServer> server_;
  std::vector<std::unique_ptr<X11Window>> windows_;
};

TEST_F(SharedConnection, OneClientForEverySurfaceAndItGoesWithTheLast) {
  MakeWindows(6);
  const int before = wp::test::XClientsOfThisProcess(display());
  ASSERT_EQ(before, 6) << "the test's own connections";
  std::vector<std::unique_ptr<X11Surface>> surfaces;
  for (int i = 0; i < 6; ++i) {
    surfaces.push_back(Open(i));
    ASSERT_TRUE(surfaces.back()) << "surface " << i;
  }
  EXPECT_EQ(wp::test::XClientsOfThisProcess(display()), before + 1);

  // Surfaces come and go; the connection stays while any is left.
  surfaces.erase(surfaces.begin(), surfaces.begin() + 5);
  EXPECT_EQ(wp::test::XClientsOfThisProcess(display()), before + 1);
  surfaces.push_back(Open(2));
  ASSERT_TRUE(surfaces.back());
  EXPECT_EQ(wp::test::XClientsOfThisProcess(display()), before + 1);
  ASSERT_TRUE(DrawWithin(*surfaces.back(), ColourOf(2)));
  EXPECT_EQ(ShowsWithin(*windows_[2], ColourOf(2)), "");

  surfaces.clear();
  int now = -1;
  for (int i = 0; i < 250 && now != before; ++i) {
    now = wp::test::XClientsOfThisProcess(display());
    if (now != before) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(now, before) << "the connection outlived its last surface";
}

struct TransportCase {
  const char* name;
  bool sharedMemory;
};

class SharedConnectionTransport : public SharedConnection,
                                  public testing::WithParamInterface<TransportCase> {};

// Each thread draws frames of two colours into its own window, ending on
// its own colour; every window then shows its thread's colour and no other.
TEST_P(SharedConnectionTransport, EachSurfaceDrawsItsOwnPictureFromItsOwnThread) {
  const int kSurfaces = 6;
  const int kFrames = 40;
  MakeWindows(kSurfaces);
  std::vector<std::unique_ptr<X11Surface>> surfaces;
  for (int i = 0; i < kSurfaces; ++i) {
    surfaces.push_back(Open(i, GetParam().sharedMemory));
    ASSERT_TRUE(surfaces.back()) << "surface " << i;
    if (surfaces.back()->format() != GST_VIDEO_FORMAT_BGRx) GTEST_SKIP() << "not 24-bit BGRx";
    EXPECT_EQ(surfaces.back()->usingSharedMemory(), false) << "no image yet";
  }
  std::atomic<int> ready{0};
  std::vector<int> drawn(kSurfaces, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSurfaces; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kSurfaces) std::this_thread::yield();  // all start at once
      for (int frame = kFrames - 1; frame >= 0; --frame)
        drawn[i] += Draw(*surfaces[i], frame % 2 ? ColourOf((i + 1) % kSurfaces) : ColourOf(i));
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kSurfaces; ++i) {
    EXPECT_TRUE(surfaces[i]->usable()) << "surface " << i;
    EXPECT_EQ(surfaces[i]->usingSharedMemory(), GetParam().sharedMemory) << "surface " << i;
    // A frame is dropped while the server still reads the one before: the
    // last colour is drawn once more, as a host's next frame would be.
    EXPECT_GT(drawn[i], 0) << "surface " << i;
    EXPECT_TRUE(DrawWithin(*surfaces[i], ColourOf(i))) << "surface " << i;
  }
  for (int i = 0; i < kSurfaces; ++i)
    EXPECT_EQ(ShowsWithin(*windows_[i], ColourOf(i)), "") << "window " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SharedConnectionTransport,
    testing::Values(TransportCase{"SharedMemory", true}, TransportCase{"RequestsInStrips", false}),
    [](const testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST_F(SharedConnection, ADestroyedWindowLeavesTheOtherSurfacesDrawing) {
  MakeWindows(3);
  std::vector<std::unique_ptr<X11Surface>> surfaces;
  for (int i = 0; i < 3; ++i) {
    surfaces.push_back(Open(i));
    ASSERT_TRUE(surfaces.back()) << "surface " << i;
    ASSERT_TRUE(DrawWithin(*surfaces[i], ColourOf(i)));
  }
  windows_[1]->Destroy();
  // Drawn into before the surface has read of the window's end: the
  // server's errors are for this request, and go to this surface.
  X11Surface& gone = *surfaces[1];
  const wp::PixelRect bar = {0, 0, kWidth, 10};
  gone.FillBlack(&bar, 1);
  gone.Flush();
  for (int i = 0; i < 100 && gone.usable(); ++i) {
    gone.ProcessEvents();
    if (gone.usable()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(gone.usable());
  EXPECT_EQ(gone.AcquireImage(kWidth, kHeight), nullptr);

  for (int i : {0, 2}) {
    const Rgb next = ColourOf(i + 3);
    for (int frame = 0; frame < 5; ++frame) {
      EXPECT_TRUE(surfaces[i]->usable()) << "surface " << i;
      EXPECT_FALSE(surfaces[i]->ProcessEvents()) << "surface " << i << " saw a size change";
      EXPECT_TRUE(DrawWithin(*surfaces[i], next)) << "surface " << i << " frame " << frame;
    }
    EXPECT_EQ(ShowsWithin(*windows_[i], next), "") << "window " << i;
  }
}

// Two surfaces on one window: when one goes, the window's events still
// reach the other.
TEST_F(SharedConnection, ASurfaceThatGoesLeavesTheWindowsEventsToTheOther) {
  MakeWindows(1);
  auto first = Open(0);
  auto second = Open(0);
  ASSERT_TRUE(first && second);
  first.reset();
  windows_[0]->Resize(150, 70);
  bool changed = false;
  for (int i = 0; i < 200 && !changed; ++i) {
    changed = second->ProcessEvents();
    if (!changed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(second->width(), 150);
  EXPECT_EQ(second->height(), 70);
  windows_[0]->Destroy();
  for (int i = 0; i < 200 && second->usable(); ++i) {
    second->ProcessEvents();
    if (second->usable()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(second->usable());
}

}  // namespace
