// The video renderer drawing into a window the test owns: where the picture
// lands, letterboxing, repaints, windows that are absent or vanish, and
// interlaced frames.
#include "platform/video/video_renderer_fixture.h"

namespace {

using namespace video_renderer_test;

struct FitCase {
  const char* name;
  int width, height;
  // Goes into the caps as text after pixel-aspect-ratio=. "2/1" means pixels twice as wide as they
  // are high.
  const char* par;
  Rgb colour;
  Box picture;  // in the destination {20, 30, 240x180}
  // The shape of the picture as shown, with the pixel shape counted in and reduced: 100x100 with
  // "2/1" pixels gives 2:1, and 160x90 with square ones gives 16:9.
  SIZE aspectRatio;
};

// VideoRendererTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Letterbox : public VideoRendererTest, public testing::WithParamInterface<FitCase> {};

TEST_P(Letterbox, PausedFrameFitsTheDestinationWithBars) {
  const FitCase& c = GetParam();
  const Box dest = {20, 30, 240, 180};
  MakeRenderer();
  // Set before any frame exists, so the first one must already land in this destination.
  SetDest(dest);
  StartPipeline(SolidSource(c.colour, c.width, c.height, -1, 30,
                            std::string(",pixel-aspect-ratio=") + c.par),
                GST_STATE_PAUSED);
  ExpectPicture(*window_, {dest, c.picture, c.colour});
  SIZE size = {}, ratio = {};
  EXPECT_EQ(control_->GetNativeVideoSize(&size, &ratio), S_OK);
  // The size stays in stored pixels whatever their shape; only the ratio takes the pixel aspect
  // ratio into account.
  EXPECT_EQ(size.cx, c.width);
  EXPECT_EQ(size.cy, c.height);
  EXPECT_EQ(ratio.cx, c.aspectRatio.cx);
  EXPECT_EQ(ratio.cy, c.aspectRatio.cy);
}

// "Taller" works out as 180 * 90 / 160 = 101.25, so 101 columns; the 139 left over put 69 on the
// left, and 20 + 69 = 89. "TallPixels" halves the width of a square: 90 columns, 75 on the left, x
// = 95.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Letterbox,
    testing::Values(
        FitCase{"Wider", 160, 90, "1/1", {230, 30, 30}, {20, 52, 240, 135}, {16, 9}},
        FitCase{"Taller", 90, 160, "1/1", {40, 60, 220}, {89, 30, 101, 180}, {9, 16}},
        FitCase{"WidePixels", 100, 100, "2/1", {220, 200, 40}, {20, 60, 240, 120}, {2, 1}},
        FitCase{"TallPixels", 100, 100, "1/2", {200, 60, 200}, {95, 30, 90, 180}, {1, 2}}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, DefaultDestinationIsTheWholeWindowAndFollowsItsSize) {
  const Rgb colour = {230, 30, 30};
  MakeRenderer();
  StartPipeline(SolidSource(colour, 160, 90), GST_STATE_PLAYING);
  // No position has been set. 320 * 90 / 160 gives 180 rows, which leaves 30 above and 30 below.
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, colour});
  MFVideoNormalizedRect source = {};
  RECT dest = {};
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(dest.right, kWidth);
  EXPECT_EQ(dest.bottom, kHeight);

  window_->Resize(400, 200);
  // The window is now wider than 16:9, so the bars change sides: 200 * 160 / 90 rounds to 356
  // columns, with 22 on either side.
  ExpectPicture(*window_, {{0, 0, 400, 200}, {22, 0, 356, 200}, colour});
  // The reported destination follows the window as well, although the host never set one.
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
  // A 160x120 destination holds a 160x90 picture, which leaves 15 rows above it: 120 + 15 = 135.
  const Box corner = {160, 120, 160, 120};
  SetDest(corner);
  ExpectPicture(*window_, {corner, {160, 135, 160, 90}, colour});
  MFVideoNormalizedRect source = {};
  RECT dest = {};
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(dest.left, 160);
  EXPECT_EQ(dest.top, 120);
  // SetDest passes a null source, which must leave the source rectangle at the whole frame.
  EXPECT_EQ(source.right, 1.0f);
  EXPECT_EQ(source.bottom, 1.0f);

  // Playing: the next frames land in the new place. The old place is the
  // host's now and keeps what it had.
  SetState(GST_STATE_PLAYING);
  const Box other = {0, 0, 160, 120};
  SetDest(other);
  ExpectPicture(*window_, {other, {0, 15, 160, 90}, colour, false});
}

TEST_F(VideoRendererTest, SourceRectangleShowsPartOfTheFrame) {
  // A 200x100 frame: red left half, blue right half.
  MakeRenderer();
  // Only builds the pipeline and leaves it stopped, so that the source rectangle can be set before
  // any frame flows.
  StartPipeline("appsrc name=src format=time caps=\"video/x-raw,format=BGRx,width=200,"
                "height=100,framerate=0/1\" ! identity name=tail",
                GST_STATE_NULL);
  const Box whole = {0, 0, kWidth, kHeight};
  const MFVideoNormalizedRect rightHalf = {0.5f, 0, 1, 1};
  RECT rc = ToRect(whole);
  ASSERT_EQ(control_->SetVideoPosition(&rightHalf, &rc), S_OK);

  // Does not use SetState, which waits for the change to finish. The sink cannot finish pausing
  // before it has a frame, and none is pushed until further down.
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  GstBuffer* frame = gst_buffer_new_allocate(nullptr, 200 * 100 * 4, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(frame, &map, GST_MAP_WRITE));
  for (int i = 0; i < 200 * 100; ++i) {
    // The rows are 200 pixels of four bytes without padding, so i % 200 is the column: 0 to 99 are
    // red, 100 to 199 blue.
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
  // The push takes over the reference to the frame, so the test must not release it.
  EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), frame), GST_FLOW_OK);
  gst_object_unref(src);
  // With a frame on its way the pause can complete, and this waits until it has.
  SetState(GST_STATE_PAUSED);
  // The right half is 100x100, a square, so it grows to 240x240 and is centred at x = (320 - 240)
  // / 2 = 40. Any red in it would mean that the crop was ignored.
  ExpectPicture(*window_, {whole, {40, 0, 240, 240}, {0, 0, 255}});

  // A null destination keeps the one set.
  const MFVideoNormalizedRect leftHalf = {0, 0, 0.5f, 1};
  // The pipeline is still paused with its single frame, so the red half must come from that same
  // frame, drawn again with the new source.
  ASSERT_EQ(control_->SetVideoPosition(&leftHalf, nullptr), S_OK);
  ExpectPicture(*window_, {whole, {40, 0, 240, 240}, {255, 0, 0}});
}

// Where the last frame has to come from: a paused pipeline, one that has played to its end, or one
// that has ended and been torn down.
enum class After { Paused, Ended, PipelineGone };
struct RepaintCase {
  const char* name;
  After after;
};

class Repaint : public VideoRendererTest, public testing::WithParamInterface<RepaintCase> {};

TEST_P(Repaint, RestoresTheLastFrameAfterTheHostClears) {
  const Rgb colour = {220, 200, 40};
  // 240 columns give 135 rows, and the 65 left over put 32 above the picture: 20 + 32 = 52.
  const Expected expected = {{40, 20, 240, 200}, {40, 52, 240, 135}, colour};
  MakeRenderer();
  SetDest(expected.dest);
  if (GetParam().after == After::Paused) {
    StartPipeline(SolidSource(colour, 160, 90), GST_STATE_PAUSED);
  } else {
    StartPipeline(SolidSource(colour, 160, 90, 3), GST_STATE_PLAYING);
    ASSERT_TRUE(WaitForEos());
  }
  // StopPipeline also detaches the renderer and sets pipeline_ to null, so the second call from
  // TearDown returns at once.
  if (GetParam().after == After::PipelineGone) StopPipeline();
  ExpectPicture(*window_, expected);

  window_->Clear();
  // Looks once, without waiting. If the old picture were still there, the last check would pass
  // even though RepaintVideo drew nothing.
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
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, colour});

  // 480 * 90 / 160 gives 270 rows, which leaves 65 above and 65 below.
  const Box grown = {0, 0, 480, 400};
  // At this moment the destination reaches past the 320x240 window. The resize that follows is the
  // only event that can bring the missing part onto the screen, as nothing below asks for a
  // repaint.
  SetDest(grown);
  window_->Resize(grown.width, grown.height);
  ExpectPicture(*window_, {grown, {0, 65, 480, 270}, colour});
}

INSTANTIATE_TEST_SUITE_P(
    States, GrowWhileStill,
    testing::Values(RepaintCase{"Paused", After::Paused}, RepaintCase{"Ended", After::Ended},
                    RepaintCase{"PipelineGone", After::PipelineGone}),
    [](const testing::TestParamInfo<RepaintCase>& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, DrawsIntoTheHostWindowWithoutMakingWindows) {
  const std::vector<uint32_t> topLevels = window_->TopLevelWindows();
  // The host's own window counts as one of this process's.
  ASSERT_NE(std::find(topLevels.begin(), topLevels.end(), window_->id()), topLevels.end());
  MakeRenderer();
  StartPipeline(SolidSource({230, 30, 30}, 160, 90), GST_STATE_PLAYING);
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 30, 320, 180}, {230, 30, 30}});
  EXPECT_EQ(window_->TopLevelWindows(), topLevels);
  // A child window would not appear among the top-level ones, so it is looked for separately.
  EXPECT_TRUE(window_->Children().empty());
}

struct NoWindowCase {
  const char* name;
  bool vanished;  // else window 0
};

class NoWindow : public VideoRendererTest, public testing::WithParamInterface<NoWindowCase> {};

TEST_P(NoWindow, FramesAreStillTimedAndNothingIsDrawn) {
  HWND hwnd = nullptr;
  // The window lives only inside this block, while hwnd keeps its old value. The renderer is then
  // created on a handle whose window has gone.
  if (GetParam().vanished) {
    auto gone = X11Window::Create(50, 50, kBackground);
    ASSERT_TRUE(gone);
    hwnd = gone->hwnd();
  }  // destroyed here
  const std::vector<uint32_t> topLevels = window_->TopLevelWindows();
  MakeRenderer(hwnd);
  const auto start = std::chrono::steady_clock::now();
  StartPipeline(SolidSource({230, 30, 30}, 160, 90, 15, 30), GST_STATE_PLAYING);
  ASSERT_TRUE(WaitForEos());
  // 15 frames at 30 per second: the sink waited for each one's time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  SIZE size = {};
  EXPECT_EQ(control_->GetNativeVideoSize(&size, nullptr), S_OK);
  EXPECT_EQ(size.cx, 160);
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  // Starts from a value that is neither null nor a real window, so that in the "Zero" case the
  // null must have been written by the call.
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
  // 60 frames at 60 per second last about a second, so the window is destroyed early, with frames
  // still to come. The frame has the window's own size, hence no bars.
  StartPipeline(SolidSource({40, 60, 220}, 320, 240, 60, 60), GST_STATE_PLAYING);
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, {40, 60, 220}});
  window_->Destroy();
  EXPECT_TRUE(WaitForEos());  // no error, and every frame went through
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  RECT rc = {0, 0, 100, 100};
  EXPECT_EQ(control_->SetVideoPosition(nullptr, &rc), S_OK);
}

// Interlaced frames pass a deinterlacer on their way to the window;
// progressive ones have nothing in their path but the sink.
struct InterlaceCase {
  const char* name;
  const char* mode;  // interlace-mode in the frames' caps
  bool deinterlaced;
};

class Interlacing : public VideoRendererTest, public testing::WithParamInterface<InterlaceCase> {
 protected:
  // Counts the elements made by the "deinterlace" factory. The search descends into nested bins,
  // so it also finds one that the renderer's sink keeps inside itself, and it does not depend on
  // the name an element was given.
  int Deinterlacers() {
    int count = 0;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
      count += factory && std::string(GST_OBJECT_NAME(factory)) == "deinterlace";
      // The value holds a reference to the element it returned; the reset drops it and makes the
      // value ready for the next step.
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return count;
  }
};

TEST_P(Interlacing, OnlyInterlacedFramesPassADeinterlacer) {
  const Rgb colour = {230, 30, 30};
  MakeRenderer();
  StartPipeline(SolidSource(colour, kWidth, kHeight, -1, 25,
                            std::string(",interlace-mode=") + GetParam().mode),
                GST_STATE_PAUSED);
  // Once the picture shows, a frame has gone the whole way, so the path is complete when the
  // elements are counted.
  ExpectPicture(*window_, {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, colour});
  EXPECT_EQ(Deinterlacers(), GetParam().deinterlaced ? 1 : 0);
}

// "Mixed" streams may hold interlaced and progressive frames side by side, so they take the
// deinterlacer too.
INSTANTIATE_TEST_SUITE_P(
    Modes, Interlacing,
    testing::Values(InterlaceCase{"Progressive", "progressive", false},
                    InterlaceCase{"Interleaved", "interleaved", true},
                    InterlaceCase{"Mixed", "mixed", true}),
    [](const testing::TestParamInfo<InterlaceCase>& info) { return std::string(info.param.name); });

// The host's thread moving the picture while the streaming thread draws.

}  // namespace
