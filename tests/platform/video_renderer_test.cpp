// The video renderer drawing into a window the test owns, fed by direct
// GStreamer pipelines: where the picture lands, letterboxing, repaints, the
// display control's answers, and windows that are absent or vanish.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "comptr.h"
#include "renderers.h"
#include "support/x11_window.h"
#include "support/wait.h"
#include "video_presenter.h"

namespace {

using wp::ComPtr;
using wp::test::Rgb;
using wp::test::X11Window;

// Both channels of every picture colour in these tests differ enough from this background and from
// black that a misplaced edge shows up as a mismatch.
constexpr Rgb kBackground = {40, 160, 120};
constexpr Rgb kBlack = {0, 0, 0};
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr MFVideoNormalizedRect kWholeFrame = {0, 0, 1, 1};

// Half-open on the right and bottom: x + width is the first column outside. A positive margin
// widens the box on all four sides and a negative one shrinks it, so {20, 30, 240, 180} with
// margin -2 accepts columns 22 to 257.
struct Box {
  int x, y, width, height;
  bool Contains(int px, int py, int margin) const {
    return px >= x - margin && px < x + width + margin && py >= y - margin &&
           py < y + height + margin;
  }
};

// RECT holds edges and not sizes, so {160, 120, 160, 120} becomes left 160, top 120, right 320,
// bottom 240.
RECT ToRect(const Box& b) { return RECT{b.x, b.y, b.x + b.width, b.y + b.height}; }

// What the window should show: the picture in its colour, black bars over
// the rest of the destination, and (when checked) the background elsewhere.
struct Expected {
  Box dest;
  Box picture;
  Rgb colour;
  // Set to false when an earlier picture may still lie outside the destination, since the renderer
  // does not wipe the place it left.
  bool outsideUntouched = true;
};

// The first pixel that differs, or "". Pixels within two of an edge are
// left out: scaling may round either way there.
std::string Mismatch(const X11Window& window, const Expected& e) {
  std::vector<Rgb> pixels = window.Capture();
  // A failed or short capture becomes an ordinary mismatch, which ExpectPicture retries. It also
  // keeps the indexing below within the vector.
  if (pixels.size() != static_cast<size_t>(window.width()) * window.height())
    return "could not read the window";
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) {
      const Rgb got = pixels[static_cast<size_t>(y) * window.width() + x];
      Rgb want;
      int tolerance;
      // The three tests sort each pixel into picture, bar or outside. The margins leave a band
      // around each edge that matches none of them; in a picture starting at column 20, columns 18
      // to 21 are skipped when a bar lies to its left.
      if (e.picture.Contains(x, y, -2)) {
        want = e.colour;
        // Only the picture goes through a colour conversion, so bars and background must match
        // exactly.
        tolerance = 12;  // through I420 and back
      } else if (e.dest.Contains(x, y, 0) && !e.picture.Contains(x, y, 2)) {
        want = kBlack;
        tolerance = 0;
      } else if (!e.dest.Contains(x, y, 2) && e.outsideUntouched) {
        want = window.background();
        tolerance = 0;
      } else {
        continue;
      }
      if (!wp::test::Near(got, want, tolerance)) {
        std::ostringstream out;
        out << "at " << x << "," << y << ": " << got << ", want " << want;
        return out.str();
      }
    }
  return "";
}

// A window showing only its background.
const Expected kNothing = {{-100, -100, 0, 0}, {-100, -100, 0, 0}, kBlack};

// Waits for the window to show what is expected; drawing is asynchronous.
void ExpectPicture(const X11Window& window, const Expected& e) {
  std::string mismatch;
  // The limit is stretched by kSlowdown; a passing test does not pay for it, because the loop ends
  // on the first match.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3) * wp::test::kSlowdown;
  do {
    mismatch = Mismatch(window, e);
    if (mismatch.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << mismatch;
}

// Looks once after a delay and does not poll: a poll would succeed at once, before a late draw had
// the chance to appear.
void ExpectUntouched(const X11Window& window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a stray draw
  EXPECT_EQ(Mismatch(window, kNothing), "");
}

// A solid-colour source; `extraCaps` adds to its caps (e.g. the pixel aspect ratio).
std::string SolidSource(Rgb c, int width, int height, int buffers = -1, int fps = 30,
                        const std::string& extraCaps = "") {
  char colour[16];
  // The property takes alpha, red, green, blue from the high byte down: {230, 30, 30} gives
  // 0xffe61e1e, ten characters and a terminator in the 16-byte buffer.
  std::snprintf(colour, sizeof colour, "0xff%02x%02x%02x", c.r, c.g, c.b);
  std::ostringstream out;
  // With -1 buffers the source never ends. extraCaps lands inside the quoted caps string, so it
  // must begin with its own comma, as in ",pixel-aspect-ratio=2/1".
  out << "videotestsrc pattern=solid-color foreground-color=" << colour
      << " num-buffers=" << buffers << " ! capsfilter name=tail caps=\"video/x-raw,format=I420,"
      << "width=" << width << ",height=" << height << ",framerate=" << fps << "/1" << extraCaps
      << "\"";
  return out.str();
}

class VideoRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    window_ = X11Window::Create(kWidth, kHeight, kBackground);
    ASSERT_TRUE(window_) << "no X display";
  }
  // Runs even when SetUp or the test body failed, so each step copes with members that were never
  // set. The pipeline goes first because its streaming thread may still be handing frames to the
  // renderer; the window outlives them all, being released with the fixture.
  void TearDown() override {
    StopPipeline();
    control_.reset();
    if (renderer_) renderer_->Shutdown();
    renderer_.reset();
    MFShutdown();
  }

  // Takes the window as a parameter so that tests can pass a null or destroyed one; the overload
  // below uses the fixture's own.
  void MakeRenderer(HWND window) {
    renderer_ = wp::CreateVideoRenderer(window);
    ASSERT_TRUE(renderer_);
    ASSERT_EQ(renderer_->GetDisplayControl(control_.put()), S_OK);
  }
  void MakeRenderer() { MakeRenderer(window_->hwnd()); }

  // `source` ends in an element named "tail", linked to the renderer's sink.
  void StartPipeline(const std::string& source, GstState state) {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(source.c_str(), &error);
    ASSERT_TRUE(pipeline_) << (error ? error->message : "");
    // gst_parse_launch returns a floating reference. Sinking it makes the fixture the owner, which
    // the unref in StopPipeline balances.
    gst_object_ref_sink(pipeline_);
    GstElement* sink = renderer_->CreateSink();
    ASSERT_TRUE(sink);
    // Both elements must be in the same bin before they are linked. The lookup by name returns a
    // new reference to the tail, which is dropped after linking.
    gst_bin_add(GST_BIN(pipeline_), sink);
    GstElement* tail = gst_bin_get_by_name(GST_BIN(pipeline_), "tail");
    ASSERT_TRUE(tail);
    EXPECT_TRUE(gst_element_link(tail, sink));
    gst_object_unref(tail);
    SetState(state);
  }
  // Waits up to five seconds for the change to finish. For PAUSED that means the sink has received
  // its first frame, so a source that has nothing to give makes this fail.
  void SetState(GstState state) {
    ASSERT_NE(gst_element_set_state(pipeline_, state), GST_STATE_CHANGE_FAILURE);
    GstState now = GST_STATE_NULL;
    ASSERT_EQ(gst_element_get_state(pipeline_, &now, nullptr, 5 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
  }
  // True at end of stream; false on an error or after the timeout.
  bool WaitForEos(int seconds = 10) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    // Messages of other types are discarded while waiting, and null comes back on timeout. The
    // message found is taken off the bus, so a second call would not see the same end of stream.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, seconds * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    const bool eos = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    return eos;
  }
  // As the session does when it tears a pipeline down.
  void StopPipeline() {
    if (!pipeline_) return;
    // Going to NULL stops the streaming threads before the last reference is dropped. Detach comes
    // afterwards, when no more frames can arrive from this pipeline.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    // Cleared so that TearDown's call does nothing when a test has already stopped the pipeline.
    pipeline_ = nullptr;
    renderer_->Detach();
  }
  void SetDest(const Box& dest) {
    RECT rc = ToRect(dest);
    // The null source leaves the part of the frame being shown as it was.
    ASSERT_EQ(control_->SetVideoPosition(nullptr, &rc), S_OK);
  }

  std::unique_ptr<X11Window> window_;
  std::shared_ptr<wp::VideoRenderer> renderer_;
  ComPtr<IMFVideoDisplayControl> control_;
  // An owned reference between StartPipeline and StopPipeline, null otherwise.
  GstElement* pipeline_ = nullptr;
};

struct FitCase {
  const char* name;
  int width, height;
  // Pixel aspect ratio as a caps fraction. It changes the shape on screen but not the frame's size
  // in pixels.
  const char* par;
  Rgb colour;
  Box picture;  // in the destination {20, 30, 240x180}
  // The expected shape of the displayed picture in lowest terms: 100x100 with pixels of 2/1 gives
  // {2, 1}.
  SIZE aspectRatio;
};

class Letterbox : public VideoRendererTest, public testing::WithParamInterface<FitCase> {};

// The source is endless, but a paused pipeline delivers just the first frame, so this also shows
// that the preroll frame is drawn without playing.
TEST_P(Letterbox, PausedFrameFitsTheDestinationWithBars) {
  const FitCase& c = GetParam();
  const Box dest = {20, 30, 240, 180};
  MakeRenderer();
  SetDest(dest);
  StartPipeline(SolidSource(c.colour, c.width, c.height, -1, 30,
                            std::string(",pixel-aspect-ratio=") + c.par),
                GST_STATE_PAUSED);
  ExpectPicture(*window_, {dest, c.picture, c.colour});
  SIZE size = {}, ratio = {};
  // The size is reported in the frame's own pixels, with the pixel shape showing only in the
  // ratio: WidePixels answers 100x100 and 2:1.
  EXPECT_EQ(control_->GetNativeVideoSize(&size, &ratio), S_OK);
  EXPECT_EQ(size.cx, c.width);
  EXPECT_EQ(size.cy, c.height);
  EXPECT_EQ(ratio.cx, c.aspectRatio.cx);
  EXPECT_EQ(ratio.cy, c.aspectRatio.cy);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Letterbox,
    testing::Values(
        FitCase{"Wider", 160, 90, "1/1", {230, 30, 30}, {20, 52, 240, 135}, {16, 9}},
        FitCase{"Taller", 90, 160, "1/1", {40, 60, 220}, {89, 30, 101, 180}, {9, 16}},
        FitCase{"WidePixels", 100, 100, "2/1", {220, 200, 40}, {20, 60, 240, 120}, {2, 1}},
        FitCase{"TallPixels", 100, 100, "1/2", {200, 60, 200}, {95, 30, 90, 180}, {1, 2}}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// No destination is set here. The pipeline keeps playing, so later frames can pick up the new
// window size; GrowWhileStill covers the case with no frames.
TEST_F(VideoRendererTest, DefaultDestinationIsTheWholeWindowAndFollowsItsSize) {
  const Rgb colour = {230, 30, 30};
  MakeRenderer();
  StartPipeline(SolidSource(colour, 160, 90), GST_STATE_PLAYING);
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, colour});
  MFVideoNormalizedRect source = {};
  RECT dest = {};
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(dest.right, kWidth);
  EXPECT_EQ(dest.bottom, kHeight);

  window_->Resize(400, 200);
  // At full height 16:9 needs 200 * 16 / 9 = 355.6 columns, rounded to 356, which leaves 44 and
  // puts the left edge at 22.
  ExpectPicture(*window_, {{0, 0, 400, 200}, {22, 0, 356, 200}, colour});
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(dest.right, 400);
  EXPECT_EQ(dest.bottom, 200);
}

TEST_F(VideoRendererTest, NewPositionTakesEffectAtOnce) {
  const Rgb colour = {40, 60, 220};
  MakeRenderer();
  StartPipeline(SolidSource(colour, 160, 90), GST_STATE_PAUSED);
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, colour});

  // Paused: no frame comes to move the picture, the call itself must.
  window_->Clear();
  const Box corner = {160, 120, 160, 120};
  SetDest(corner);
  ExpectPicture(*window_, {corner, {160, 135, 160, 90}, colour});
  MFVideoNormalizedRect source = {};
  RECT dest = {};
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(dest.left, 160);
  EXPECT_EQ(dest.top, 120);
  EXPECT_EQ(source.right, 1.0f);
  EXPECT_EQ(source.bottom, 1.0f);

  // Playing: the next frames land in the new place. The old place is the
  // host's now and keeps what it had.
  SetState(GST_STATE_PLAYING);
  const Box other = {0, 0, 160, 120};
  SetDest(other);
  // The false skips the area outside the new destination, because the picture in the old corner
  // has not been cleared.
  ExpectPicture(*window_, {other, {0, 15, 160, 90}, colour, false});
}

TEST_F(VideoRendererTest, SourceRectangleShowsPartOfTheFrame) {
  // A 200x100 frame: red left half, blue right half.
  MakeRenderer();
  // appsrc gives nothing until a buffer is pushed, so the pipeline is built in NULL; waiting here
  // for PAUSED would time out. The identity element only supplies the name "tail" that
  // StartPipeline links from.
  StartPipeline("appsrc name=src format=time caps=\"video/x-raw,format=BGRx,width=200,"
                "height=100,framerate=0/1\" ! identity name=tail",
                GST_STATE_NULL);
  const Box whole = {0, 0, kWidth, kHeight};
  const MFVideoNormalizedRect rightHalf = {0.5f, 0, 1, 1};
  RECT rc = ToRect(whole);
  // Set before any frame exists, so the very first draw must already use the source rectangle.
  ASSERT_EQ(control_->SetVideoPosition(&rightHalf, &rc), S_OK);

  // Called directly and without waiting, because the change cannot complete before the frame is
  // pushed, while appsrc accepts buffers only once it is being paused.
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  GstBuffer* frame = gst_buffer_new_allocate(nullptr, 200 * 100 * 4, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(frame, &map, GST_MAP_WRITE));
  for (int i = 0; i < 200 * 100; ++i) {
    // i % 200 is the column, so columns 0 to 99 are red. Rows of 200 four-byte pixels are 800
    // bytes with no padding, which lets one index cover the frame.
    const bool left = i % 200 < 100;
    uint8_t* p = map.data + i * 4;
    p[0] = left ? 0 : 255;  // B
    p[1] = 0;
    p[2] = left ? 255 : 0;  // R
    p[3] = 0;
  }
  gst_buffer_unmap(frame, &map);
  GST_BUFFER_PTS(frame) = 0;
  GST_BUFFER_DURATION(frame) = GST_SECOND;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
  ASSERT_TRUE(src);
  // The push takes over the frame's reference, so only the element looked up by name is released
  // here.
  EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), frame), GST_FLOW_OK);
  gst_object_unref(src);
  // Now that a frame is queued, this waits until it has reached the sink.
  SetState(GST_STATE_PAUSED);
  // Half of a 200x100 frame is a 100x100 square, so it fits as 240x240 with 40 columns of bar on
  // each side. Fitting the whole frame's 2:1 shape would give 320x160 instead.
  ExpectPicture(*window_, {whole, {40, 0, 240, 240}, {0, 0, 255}});

  // A null destination keeps the one set.
  const MFVideoNormalizedRect leftHalf = {0, 0, 0.5f, 1};
  ASSERT_EQ(control_->SetVideoPosition(&leftHalf, nullptr), S_OK);
  ExpectPicture(*window_, {whole, {40, 0, 240, 240}, {255, 0, 0}});
}

// Where the frame to be redrawn comes from: a sink holding its preroll frame, a sink past end of
// stream, or what the renderer keeps once the pipeline has been destroyed.
enum class After { Paused, Ended, PipelineGone };
struct RepaintCase {
  const char* name;
  After after;
};

class Repaint : public VideoRendererTest, public testing::WithParamInterface<RepaintCase> {};

TEST_P(Repaint, RestoresTheLastFrameAfterTheHostClears) {
  const Rgb colour = {220, 200, 40};
  const Expected expected = {{40, 20, 240, 200}, {40, 52, 240, 135}, colour};
  MakeRenderer();
  SetDest(expected.dest);
  if (GetParam().after == After::Paused) {
    StartPipeline(SolidSource(colour, 160, 90), GST_STATE_PAUSED);
  } else {
    // Three frames reach end of stream in about a tenth of a second. PipelineGone takes this path
    // too and then tears the pipeline down.
    StartPipeline(SolidSource(colour, 160, 90, 3), GST_STATE_PLAYING);
    ASSERT_TRUE(WaitForEos());
  }
  if (GetParam().after == After::PipelineGone) StopPipeline();
  ExpectPicture(*window_, expected);

  window_->Clear();
  // Checked at once and not polled: the window must really be empty here, or a leftover picture
  // could pass for a successful repaint.
  ASSERT_EQ(Mismatch(*window_, kNothing), "");
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  ExpectPicture(*window_, expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, Repaint,
    testing::Values(RepaintCase{"Paused", After::Paused}, RepaintCase{"Ended", After::Ended},
                    RepaintCase{"PipelineGone", After::PipelineGone}),
    [](const testing::TestParamInfo<RepaintCase>& info) { return std::string(info.param.name); });

// The host sets a destination for the size its window is about to have, as
// toolkits do; the window grows after that. With every kind of kept frame
// the picture then fills the new destination with no frame or repaint.
class GrowWhileStill : public VideoRendererTest, public testing::WithParamInterface<RepaintCase> {};

TEST_P(GrowWhileStill, DestinationPastTheWindowIsFilledOnceTheWindowGrows) {
  const Rgb colour = {220, 200, 40};
  MakeRenderer();
  if (GetParam().after == After::Paused) {
    StartPipeline(SolidSource(colour, 160, 90), GST_STATE_PAUSED);
  } else {
    StartPipeline(SolidSource(colour, 160, 90, 3), GST_STATE_PLAYING);
    ASSERT_TRUE(WaitForEos());
  }
  if (GetParam().after == After::PipelineGone) StopPipeline();
  // Establishes the picture at the old size first, so what is seen later can only result from the
  // new destination and the resize.
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, colour});

  const Box grown = {0, 0, 480, 400};
  // Must come before the resize: at this moment the destination reaches 160 columns and 160 rows
  // past the 320x240 window.
  SetDest(grown);
  window_->Resize(grown.width, grown.height);
  // 480 columns at 16:9 need 270 rows, leaving 130, so the picture starts at row 65. The area
  // beyond the old window edges must be filled as well.
  ExpectPicture(*window_, {grown, {0, 65, 480, 270}, colour});
}

INSTANTIATE_TEST_SUITE_P(
    States, GrowWhileStill,
    testing::Values(RepaintCase{"Paused", After::Paused}, RepaintCase{"Ended", After::Ended},
                    RepaintCase{"PipelineGone", After::PipelineGone}),
    [](const testing::TestParamInfo<RepaintCase>& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, DrawsIntoTheHostWindowWithoutMakingWindows) {
  // Taken before the renderer exists, so a window made at any later stage shows up as a
  // difference.
  const std::vector<uint32_t> topLevels = window_->TopLevelWindows();
  MakeRenderer();
  StartPipeline(SolidSource({230, 30, 30}, 160, 90), GST_STATE_PLAYING);
  // Waits for a real draw before counting windows; an output window created on the first frame
  // would otherwise be missed.
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, {230, 30, 30}});
  EXPECT_EQ(window_->TopLevelWindows(), topLevels);
  EXPECT_TRUE(window_->Children().empty());
}

struct NoWindowCase {
  const char* name;
  bool vanished;  // else window 0
};

class NoWindow : public VideoRendererTest, public testing::WithParamInterface<NoWindowCase> {};

// The fixture's window plays no part in the rendering; it serves to list the top-level windows and
// to show that nothing is drawn somewhere else.
TEST_P(NoWindow, FramesAreStillTimedAndNothingIsDrawn) {
  HWND hwnd = nullptr;
  if (GetParam().vanished) {
    auto gone = X11Window::Create(50, 50, kBackground);
    ASSERT_TRUE(gone);
    hwnd = gone->hwnd();
  }  // destroyed here
  const std::vector<uint32_t> topLevels = window_->TopLevelWindows();
  MakeRenderer(hwnd);
  const auto start = std::chrono::steady_clock::now();
  StartPipeline(SolidSource({230, 30, 30}, 160, 90, 15, 30), GST_STATE_PLAYING);
  // The last of the 15 frames is due at 14/30 s, about 467 ms. The lower bound of 400 ms leaves
  // some slack but still fails if frames are dropped through unsynchronised.
  ASSERT_TRUE(WaitForEos());
  // 15 frames at 30 per second: the sink waited for each one's time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  SIZE size = {};
  EXPECT_EQ(control_->GetNativeVideoSize(&size, nullptr), S_OK);
  EXPECT_EQ(size.cx, 160);
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  // Starts as a value that is neither null nor a window made here, so the Zero case proves that
  // null was written.
  HWND reported = reinterpret_cast<HWND>(1);
  EXPECT_EQ(control_->GetVideoWindow(&reported), S_OK);
  EXPECT_EQ(reported, hwnd);
  EXPECT_EQ(window_->TopLevelWindows(), topLevels);
  ExpectUntouched(*window_);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoWindow,
    testing::Values(NoWindowCase{"Zero", false}, NoWindowCase{"Vanished", true}),
    [](const testing::TestParamInfo<NoWindowCase>& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, WindowDestroyedWhileDrawingLeavesPlaybackRunning) {
  MakeRenderer();
  StartPipeline(SolidSource({40, 60, 220}, 320, 240, 60, 60), GST_STATE_PLAYING);
  // Makes sure drawing is under way before the window goes. The 60 frames at 60 per second last
  // about a second, leaving frames to come after the destruction.
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, {40, 60, 220}});
  window_->Destroy();
  EXPECT_TRUE(WaitForEos());  // no error, and every frame went through
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  RECT rc = {0, 0, 100, 100};
  EXPECT_EQ(control_->SetVideoPosition(nullptr, &rc), S_OK);
}

// The host's thread moving the picture while the streaming thread draws.
TEST_F(VideoRendererTest, CallsFromTheHostRaceNoFrame) {
  const Rgb colour = {230, 30, 30};
  MakeRenderer();
  // An endless source at 120 frames per second makes it likely that draws overlap the calls below.
  StartPipeline(SolidSource(colour, 160, 90, -1, 120), GST_STATE_PLAYING);
  const Box a = {0, 0, 200, 150};
  const Box b = {100, 60, 220, 180};
  for (int i = 0; i < 200; ++i) {
    SetDest(i % 2 ? a : b);
    if (i % 10 == 0) {
      EXPECT_EQ(control_->RepaintVideo(), S_OK);
    }
    MFVideoNormalizedRect source;
    RECT dest;
    EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
    SIZE size;
    EXPECT_EQ(control_->GetNativeVideoSize(&size, nullptr), S_OK);
  }
  const Box last = {20, 30, 240, 180};
  SetDest(last);
  // Removes what the loop left around the final destination; boxes a and b both reach outside it.
  // Frames are still arriving, and they too must use the last position.
  window_->Clear();
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  ExpectPicture(*window_, {last, {20, 52, 240, 135}, colour});
}

// The same, with a plain thread in the streaming thread's place: no
// GStreamer thread in between, so ThreadSanitizer sees every handoff.
TEST_F(VideoRendererTest, PresenterSerialisesAFrameThreadAndTheHost) {
  const Rgb colour = {230, 30, 30};
  auto presenter = std::make_shared<wp::VideoPresenter>(window_->hwnd(), 1);
  // The token identifies this sink to Present and is given back through EndSink.
  const uint64_t sink = presenter->BeginSink();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, 160, 90);
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstBuffer* frames[2];
  // Two buffers filled beforehand and only read afterwards, so the frame thread writes no pixels
  // while the presenter may be reading them.
  for (GstBuffer*& frame : frames) {
    frame = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(frame, &map, GST_MAP_WRITE));
    for (size_t i = 0; i < map.size; i += 4) {
      map.data[i] = colour.b;
      map.data[i + 1] = colour.g;
      map.data[i + 2] = colour.r;
      map.data[i + 3] = 0;
    }
    gst_buffer_unmap(frame, &map);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> presented{0};
  std::thread streaming([&] {
    for (int i = 0; !stop; ++i) {
      // The sample takes its own references to the buffer and caps, so the test's references stay
      // valid until they are released after the loop. The sample itself is handed to Present.
      presenter->Present(sink, gst_sample_new(frames[i % 2], caps, nullptr, nullptr));
      ++presented;
    }
  });
  const Box a = {0, 0, 200, 150};
  const Box b = {100, 60, 220, 180};
  // Until both sides have had many turns.
  for (int i = 0; i < 300 || presented < 100; ++i) {
    RECT rc = ToRect(i % 2 ? a : b);
    EXPECT_EQ(presenter->SetVideoPosition(nullptr, &rc), S_OK);
    if (i % 10 == 0) {
      EXPECT_EQ(presenter->Repaint(), S_OK);
    }
    // Detaching while frames keep coming must neither stop later presents nor disturb the other
    // calls.
    if (i % 50 == 0) presenter->Detach();
    MFVideoNormalizedRect source;
    RECT dest;
    EXPECT_EQ(presenter->GetVideoPosition(&source, &dest), S_OK);
    SIZE size;
    EXPECT_EQ(presenter->GetNativeVideoSize(&size, nullptr), S_OK);
  }
  stop = true;
  // Joined before EndSink, so no Present can use the token after it has ended, and before the
  // buffers the thread reads from are released.
  streaming.join();
  presenter->EndSink(sink);
  for (GstBuffer* frame : frames) gst_buffer_unref(frame);
  gst_caps_unref(caps);

  const Box last = {20, 30, 240, 180};
  RECT rc = ToRect(last);
  EXPECT_EQ(presenter->SetVideoPosition(nullptr, &rc), S_OK);
  window_->Clear();
  // The sink has ended and no thread supplies frames, so this picture must come from the frame the
  // presenter kept.
  EXPECT_EQ(presenter->Repaint(), S_OK);
  ExpectPicture(*window_, {last, {20, 52, 240, 135}, colour});
  // TearDown only shuts down renderer_, which this test does not create.
  presenter->Shutdown();
}

TEST_F(VideoRendererTest, NothingIsDrawnBeforeTheFirstFrame) {
  MakeRenderer();
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  // Accepted without a frame, and it must not paint black bars either: the whole window is
  // expected to keep its background.
  SetDest({10, 10, 100, 100});
  // Filled with ones so that the zeros checked below are seen to be written by the call.
  SIZE size = {1, 1}, ratio = {1, 1};
  EXPECT_EQ(control_->GetNativeVideoSize(&size, &ratio), S_OK);
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(ratio.cx, 0);
  ExpectUntouched(*window_);
}

TEST_F(VideoRendererTest, DisplayControlRejectsBadArguments) {
  MakeRenderer();
  struct BadPosition {
    const char* what;
    MFVideoNormalizedRect source;
    RECT dest;
    // Select which pointers are passed; a false one sends null and its rectangle is ignored.
    bool passSource, passDest;
    HRESULT expected;
  };
  // Every ordered comparison with NaN is false, so a range check written as "below 0 or above 1"
  // would let it through.
  const float nan = std::nanf("");
  const BadPosition cases[] = {
      {"both null", {}, {}, false, false, E_POINTER},
      {"source starts before 0", {-0.1f, 0, 1, 1}, {}, true, false, E_INVALIDARG},
      {"source ends past 1", {0, 0, 1, 1.5f}, {}, true, false, E_INVALIDARG},
      {"source empty", {0.5f, 0, 0.5f, 1}, {}, true, false, E_INVALIDARG},
      {"source reversed", {0, 0.7f, 1, 0.3f}, {}, true, false, E_INVALIDARG},
      {"source NaN", {nan, 0, 1, 1}, {}, true, false, E_INVALIDARG},
      {"dest reversed across", {}, {50, 0, 10, 10}, false, true, E_INVALIDARG},
      {"dest reversed down", {}, {0, 50, 10, 10}, false, true, E_INVALIDARG},
      {"good source, bad dest", kWholeFrame, {0, 50, 10, 10}, true, true, E_INVALIDARG},
      {"empty dest is fine", {}, {10, 10, 10, 10}, false, true, S_OK},
  };
  for (const BadPosition& c : cases) {
    RECT dest = c.dest;
    EXPECT_EQ(control_->SetVideoPosition(c.passSource ? &c.source : nullptr,
                                         c.passDest ? &dest : nullptr),
              c.expected)
        << c.what;
  }
  MFVideoNormalizedRect source;
  RECT dest;
  EXPECT_EQ(control_->GetVideoPosition(nullptr, &dest), E_POINTER);
  EXPECT_EQ(control_->GetVideoPosition(&source, nullptr), E_POINTER);
  // Null is refused only when both outputs are null; other tests here pass a size with no ratio
  // and get S_OK.
  EXPECT_EQ(control_->GetNativeVideoSize(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(control_->GetVideoWindow(nullptr), E_POINTER);
  // A rejected call changed nothing.
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(source.left, 0.0f);
  EXPECT_EQ(source.right, 1.0f);
  EXPECT_EQ(dest.left, 10);
  EXPECT_EQ(dest.right, 10);
}

// Asking the renderer twice, or going through the control's own service interface, must give the
// same object, so that a position set through one is seen through the other.
TEST_F(VideoRendererTest, OneControlReachableAsARenderService) {
  MakeRenderer();
  ComPtr<IMFVideoDisplayControl> again;
  ASSERT_EQ(renderer_->GetDisplayControl(again.put()), S_OK);
  EXPECT_EQ(again.get(), control_.get());
  auto service = wp::QueryAs<IMFGetService>(control_.get(), IID_IMFGetService);
  ASSERT_TRUE(service);
  ComPtr<IMFVideoDisplayControl> viaService;
  EXPECT_EQ(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                                viaService.put_void()),
            S_OK);
  EXPECT_EQ(viaService.get(), control_.get());
  ComPtr<IUnknown> other;
  EXPECT_EQ(service->GetService(GUID_NULL, IID_IUnknown, other.put_void()),
            MF_E_UNSUPPORTED_SERVICE);
}

TEST_F(VideoRendererTest, AfterShutdownEveryCallAnswersShutdown) {
  MakeRenderer();
  StartPipeline(SolidSource({230, 30, 30}, 160, 90), GST_STATE_PAUSED);
  // The pipeline is still paused and holds its sink. TearDown later calls Detach and Shutdown
  // again, so both must tolerate a renderer that is already shut down.
  renderer_->Shutdown();
  MFVideoNormalizedRect source = kWholeFrame;
  RECT dest = {0, 0, 10, 10};
  SIZE size;
  HWND hwnd;
  // The arguments in these calls are all valid, so the answer can only come from the shutdown
  // state and not from argument checks.
  EXPECT_EQ(control_->SetVideoPosition(&source, &dest), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->GetNativeVideoSize(&size, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->GetVideoWindow(&hwnd), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->RepaintVideo(), MF_E_SHUTDOWN);
  EXPECT_EQ(renderer_->CreateSink(), nullptr);
  // The old pipeline still runs to its end without drawing.
  window_->Clear();
  SetState(GST_STATE_PLAYING);
  ExpectUntouched(*window_);
}

}  // namespace
