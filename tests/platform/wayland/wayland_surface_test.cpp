// Drawing into a host's Wayland surface through the library's own queue,
// checked in what the compositor composites (a Weston of each test's own,
// read back from its screenshots): where pictures and bars land, that the
// host's own commits leave them alone, that nothing stays behind, that a
// buffer the compositor holds is never written, and the compositor's end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/wait.h"
#include "support/wayland_host.h"
#include "support/wayland_proxy.h"
#include "support/weston.h"
#include "wayland_surface.h"

namespace {

using namespace std::chrono_literals;
using wp::PixelRect;
using wp::WaylandSurface;
using wp::test::Box;
using wp::test::Rgb;
using wp::test::WaylandHost;
using wp::test::Weston;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr Rgb kHost = {10, 90, 30};
constexpr Rgb kOtherHost = {120, 40, 160};
constexpr Rgb kBlack = {0, 0, 0};

// What the test writes at (x, y) of an image: every pixel different.
Rgb PatternAt(int x, int y) {
  return {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(200 - x)};
}

void Fill(const WaylandSurface::Image& image, const std::function<Rgb(int, int)>& colour) {
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(image.buffer, &map, GST_MAP_WRITE));
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&image.info, 0);
  for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&image.info); ++y)
    for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&image.info); ++x) {
      uint8_t* p = map.data + y * stride + x * 4;
      const Rgb c = colour(x, y);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0xff;  // as the converters write it
    }
  gst_buffer_unmap(image.buffer, &map);
}

// The output shows `colour` in `picture`, black in `bars` and `around` elsewhere.
std::string ShowsWithin(const Weston& weston, Box picture, Rgb colour, std::vector<Box> bars,
                        Rgb around) {
  return wp::test::ShowsWithin(weston, wp::test::Scene(picture, colour, std::move(bars), around));
}

class WaylandSurfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    weston_ = std::make_unique<Weston>(kWidth, kHeight);
    ASSERT_TRUE(weston_->running()) << "no weston";
    host_ = WaylandHost::Connect(weston_->socket(), kHost);
    ASSERT_TRUE(host_);
    ASSERT_EQ(host_->width(), kWidth);  // fullscreen: the whole output
  }
  std::unique_ptr<WaylandSurface> Open(bool viewporter = true) {
    WaylandSurface::Options options;
    options.viewporter = viewporter;
    return WaylandSurface::Open(host_->display(), host_->surface(), options);
  }
  // Acquires an image of `width` x `height`, fills it and puts it at `where`.
  void Draw(WaylandSurface& surface, int width, int height, PixelRect where,
            const std::function<Rgb(int, int)>& colour) {
    const WaylandSurface::Image* image = surface.AcquireImage(width, height);
    ASSERT_NE(image, nullptr);
    Fill(*image, colour);
    surface.PutImage(where);
  }
  std::unique_ptr<Weston> weston_;
  std::unique_ptr<WaylandHost> host_;
};

// The picture's pixels each at its place, unscaled, with the compositor's
// scaler and without; and stretched by the compositor where it has one.
struct PlaceCase {
  const char* name;
  bool viewporter;
  bool stretched;
};

class WaylandPlacement : public WaylandSurfaceTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(WaylandPlacement, PutsThePictureAndTheBarsAtTheirPlaces) {
  const PlaceCase& c = GetParam();
  auto surface = Open(c.viewporter);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->scales(), c.viewporter);
  EXPECT_EQ(surface->width(), 0);  // a surface tells no size
  const PixelRect where = c.stretched ? PixelRect{30, 40, 200, 120} : PixelRect{30, 40, 100, 60};
  const PixelRect bars[2] = {{0, 0, 10, 10}, {250, 200, 40, 20}};
  if (c.stretched) {
    Draw(*surface, 100, 60, where, [](int, int) { return Rgb{250, 20, 20}; });
  } else {
    Draw(*surface, 100, 60, where, PatternAt);
  }
  surface->FillBlack(bars, 2);
  surface->Flush();
  EXPECT_EQ(wp::test::ShowsWithin(*weston_,
                        [&](int x, int y) -> std::optional<Rgb> {
                          const Box p{where.x, where.y, where.width, where.height};
                          if (c.stretched) {
                            if (p.Holds(x, y, 1)) return Rgb{250, 20, 20};
                            if (p.Holds(x, y, -1)) return std::nullopt;
                          } else if (p.Holds(x, y)) {
                            return PatternAt(x - where.x, y - where.y);
                          }
                          for (const PixelRect& b : bars)
                            if (Box{b.x, b.y, b.width, b.height}.Holds(x, y)) return kBlack;
                          return kHost;
                        }),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WaylandPlacement,
    testing::Values(PlaceCase{"Viewporter", true, false}, PlaceCase{"OwnScaling", false, false},
                    PlaceCase{"StretchedByTheCompositor", true, true}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// The host repaints and commits its own surface: what the library showed
// stays on top, as it was.
TEST_F(WaylandSurfaceTest, TheHostsOwnCommitsLeaveThePictureAlone) {
  auto surface = Open();
  ASSERT_TRUE(surface);
  Draw(*surface, 100, 60, {30, 40, 100, 60}, [](int, int) { return Rgb{250, 20, 20}; });
  const PixelRect bar = {0, 0, 10, 10};
  surface->FillBlack(&bar, 1);
  surface->Flush();
  ASSERT_EQ(ShowsWithin(*weston_, {30, 40, 100, 60}, {250, 20, 20}, {{0, 0, 10, 10}}, kHost), "");
  host_->Paint(kOtherHost);
  EXPECT_EQ(ShowsWithin(*weston_, {30, 40, 100, 60}, {250, 20, 20}, {{0, 0, 10, 10}}, kOtherHost),
            "");
}

// A new layout replaces the old one whole: the picture and bars that are
// not part of it are gone, with no repaint of the host's.
TEST_F(WaylandSurfaceTest, ANewLayoutLeavesNothingOfTheOldBehind) {
  for (bool viewporter : {true, false}) {
    SCOPED_TRACE(viewporter ? "viewporter" : "own scaling");
    auto surface = Open(viewporter);
    ASSERT_TRUE(surface);
    const PixelRect bars[2] = {{0, 0, 320, 40}, {0, 200, 320, 40}};
    Draw(*surface, 320, 160, {0, 40, 320, 160}, [](int, int) { return Rgb{250, 20, 20}; });
    surface->FillBlack(bars, 2);
    surface->Flush();
    ASSERT_EQ(ShowsWithin(*weston_, {0, 40, 320, 160}, {250, 20, 20},
                          {{0, 0, 320, 40}, {0, 200, 320, 40}}, kHost),
              "");
    // Smaller, elsewhere, no bars.
    Draw(*surface, 80, 60, {200, 100, 80, 60}, [](int, int) { return Rgb{20, 20, 250}; });
    surface->FillBlack(nullptr, 0);
    surface->Flush();
    EXPECT_EQ(ShowsWithin(*weston_, {200, 100, 80, 60}, {20, 20, 250}, {}, kHost), "");
    // Nothing of the picture lies in the destination any more.
    surface->HidePicture();
    surface->Flush();
    EXPECT_EQ(ShowsWithin(*weston_, {0, 0, 0, 0}, kHost, {}, kHost), "");
  }
}

TEST_F(WaylandSurfaceTest, ClosingTakesEverythingAwayAndLeavesTheHostsSurface) {
  auto surface = Open();
  ASSERT_TRUE(surface);
  Draw(*surface, 100, 60, {30, 40, 100, 60}, [](int, int) { return Rgb{250, 20, 20}; });
  const PixelRect bar = {0, 0, 10, 10};
  surface->FillBlack(&bar, 1);
  surface->Flush();
  ASSERT_EQ(ShowsWithin(*weston_, {30, 40, 100, 60}, {250, 20, 20}, {{0, 0, 10, 10}}, kHost), "");
  surface.reset();
  EXPECT_EQ(ShowsWithin(*weston_, {0, 0, 0, 0}, kHost, {}, kHost), "");
  // The host's surface and connection work as before.
  EXPECT_TRUE(host_->Roundtrip());
  host_->Paint(kOtherHost);
  EXPECT_EQ(ShowsWithin(*weston_, {0, 0, 0, 0}, kOtherHost, {}, kOtherHost), "");
}

// Frame after frame while the host never dispatches its queue: the
// compositor's releases reach the library on its own queue, and no image
// handed out is one the compositor still holds.
TEST_F(WaylandSurfaceTest, BuffersComeBackWithoutTheHostDispatchingAndAreNeverWrittenWhileHeld) {
  auto surface = Open();
  ASSERT_TRUE(surface);
  GstBuffer* shown = nullptr;
  for (int frame = 0; frame < 60; ++frame) {
    const WaylandSurface::Image* image = surface->AcquireImage(100, 60);
    // A compositor that took 100 ms for a release would drop a frame: wait
    // for one instead, so that only a release that never comes fails.
    for (int tries = 0; !image && tries < 50 * wp::test::kSlowdown; ++tries)
      image = surface->AcquireImage(100, 60);
    ASSERT_NE(image, nullptr) << "frame " << frame;
    EXPECT_NE(image->buffer, shown) << "frame " << frame << " written into the buffer shown";
    const uint8_t level = static_cast<uint8_t>(frame * 4);
    Fill(*image, [&](int, int) { return Rgb{level, 0, 200}; });
    surface->PutImage({30, 40, 100, 60});
    surface->Flush();
    shown = image->buffer;
    EXPECT_LE(surface->BusyBuffers(), WaylandSurface::kPictureBuffers);
  }
  EXPECT_EQ(ShowsWithin(*weston_, {30, 40, 100, 60}, {59 * 4, 0, 200}, {}, kHost), "");
}

// The compositor goes: the host survives, the surface reads unusable, every
// call returns, and closing it returns.
TEST_F(WaylandSurfaceTest, TheCompositorsEndLeavesEveryCallHarmless) {
  auto surface = Open();
  ASSERT_TRUE(surface);
  Draw(*surface, 100, 60, {30, 40, 100, 60}, [](int, int) { return Rgb{250, 20, 20}; });
  surface->Flush();
  weston_->Kill();
  EXPECT_TRUE(wp::test::WaitUntil([&] { return !surface->usable(); }, wp::test::kPlatformBound));
  EXPECT_EQ(surface->AcquireImage(100, 60), nullptr);
  surface->PutImage({30, 40, 100, 60});
  const PixelRect bar = {0, 0, 10, 10};
  surface->FillBlack(&bar, 1);
  surface->HidePicture();
  surface->Flush();
  surface->ReleaseImage();
  EXPECT_FALSE(surface->Sync(100));
  surface.reset();
  EXPECT_NE(host_->Error(), 0);
  // A new surface on the dead display is refused, not hung.
  EXPECT_FALSE(Open());
}

// The compositor stops reading while frames of ever new sizes come: no call
// waits for it, and nothing overflows the display's buffer, which would
// end the host's display; once it reads again, pictures show.
TEST_F(WaylandSurfaceTest, ACompositorThatStopsReadingIsNeitherWaitedForNorOverflowed) {
  for (bool viewporter : {true, false}) {
    SCOPED_TRACE(viewporter ? "viewporter" : "own scaling");
    auto surface = Open(viewporter);
    ASSERT_TRUE(surface);
    weston_->Stop();
    for (int i = 0; i < 20000; ++i) {
      const int width = 40 + i % 200;  // a new size, a new buffer where the library scales
      const PixelRect where = {10, 10, width, 60};
      if (const WaylandSurface::Image* image = surface->AcquireImage(width, 60)) {
        Fill(*image, [](int, int) { return Rgb{250, 20, 20}; });
        surface->PutImage(where);
      }
      const PixelRect bar = {0, 0, width, 10};
      surface->FillBlack(&bar, 1);
      surface->Flush();
    }
    // Before any round trip: libwayland 1.21 spins in one on a display
    // that failed for want of room.
    ASSERT_EQ(host_->Error(), 0);
    weston_->Resume();
    ASSERT_TRUE(host_->Roundtrip());
    // Drawing goes on: the releases may still be on their way to the
    // library's thread (a loaded machine runs it late), so a frame that
    // finds every buffer held is drawn again, until one is free.
    const WaylandSurface::Image* image = nullptr;
    wp::test::WaitUntil([&] { return (image = surface->AcquireImage(100, 60)) != nullptr; },
                        wp::test::kPlatformBound);
    ASSERT_NE(image, nullptr);
    Fill(*image, [](int, int) { return Rgb{20, 20, 250}; });
    surface->PutImage({30, 40, 100, 60});
    surface->FillBlack(nullptr, 0);
    surface->Flush();
    EXPECT_EQ(ShowsWithin(*weston_, {30, 40, 100, 60}, {20, 20, 250}, {}, kHost), "");
  }
}

// A compositor without wp_viewporter (Weston behind a proxy that hides the
// global): the library scales pictures itself.
TEST_F(WaylandSurfaceTest, WithoutTheCompositorsScalerPicturesAreMadeAtTheirSize) {
  wp::test::WaylandProxy proxy(weston_->socket(), {"wp_viewporter"});
  ASSERT_FALSE(proxy.socket().empty());
  auto host = WaylandHost::Connect(proxy.socket(), kOtherHost);
  ASSERT_TRUE(host);
  host_.reset();  // only the host behind the proxy is on screen
  auto surface = WaylandSurface::Open(host->display(), host->surface());
  ASSERT_TRUE(surface);
  EXPECT_FALSE(surface->scales());
  Draw(*surface, 200, 120, {30, 40, 200, 120}, PatternAt);
  const PixelRect bar = {0, 0, 10, 10};
  surface->FillBlack(&bar, 1);
  surface->Flush();
  EXPECT_EQ(wp::test::ShowsWithin(*weston_,
                        [&](int x, int y) -> std::optional<Rgb> {
                          if (Box{30, 40, 200, 120}.Holds(x, y)) return PatternAt(x - 30, y - 40);
                          if (x < 10 && y < 10) return kBlack;
                          return kOtherHost;
                        }),
            "");
}

}  // namespace
