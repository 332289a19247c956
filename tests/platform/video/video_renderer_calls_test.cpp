// The video renderer's display control as the host calls it: from threads of
// its own beside the frames, before the first frame, with bad arguments, as
// a service, and after shutdown.
#include "platform/video/video_renderer_fixture.h"

namespace {

using namespace video_renderer_test;

TEST_F(VideoRendererTest, CallsFromTheHostRaceNoFrame) {
  const Rgb colour = {230, 30, 30};
  MakeRenderer();
  // An endless source at 120 frames per second keeps the streaming thread drawing for as long as
  // the loop below makes its calls.
  StartPipeline(SolidSource(colour, 160, 90, -1, 120), GST_STATE_PLAYING);
  const Box a = {0, 0, 200, 150};
  const Box b = {100, 60, 220, 180};
  for (int i = 0; i < 200; ++i) {
    // The two boxes overlap without either holding the other, so each move both uncovers and
    // covers part of the window.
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
  // Wipes what the moves left behind. The check below also wants plain background outside the last
  // box, which old pictures would spoil.
  window_->Clear();
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  ExpectPicture(*window_, {last, {20, 52, 240, 135}, colour});
}

// The same, with a plain thread in the streaming thread's place: no
// GStreamer thread in between, so ThreadSanitizer sees every handoff.
TEST_F(VideoRendererTest, PresenterSerialisesAFrameThreadAndTheHost) {
  const Rgb colour = {230, 30, 30};
  // The presenter is driven directly here, with no renderer and no pipeline. Present and EndSink
  // take the number that BeginSink returns.
  auto presenter = std::make_shared<wp::VideoPresenter>(window_->hwnd(), 1);
  const uint64_t sink = presenter->BeginSink();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, 160, 90);
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstBuffer* frames[2];
  // Iterates by reference, since the loop fills the array itself. Both frames get the same colour,
  // so the final picture does not depend on which one was presented last.
  for (GstBuffer*& frame : frames) {
    frame = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(frame, &map, GST_MAP_WRITE));
    // BGRx rows of 160 pixels take 640 bytes with no padding between them, so one flat walk in
    // steps of four reaches every pixel.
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
      // The sample holds references of its own to the buffer and the caps, so the test's
      // references stay valid for the next turn and are released only after the thread has ended.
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
    // Detach comes at turns 0, 50, 100 and so on, while the other thread goes on presenting for
    // the same sink.
    if (i % 50 == 0) presenter->Detach();
    MFVideoNormalizedRect source;
    RECT dest;
    EXPECT_EQ(presenter->GetVideoPosition(&source, &dest), S_OK);
    SIZE size;
    EXPECT_EQ(presenter->GetNativeVideoSize(&size, nullptr), S_OK);
  }
  // The order matters: the thread loops until stop is set, and it uses the sink number, the frames
  // and the caps until it is joined. Only then may the sink be ended and the references dropped.
  stop = true;
  streaming.join();
  presenter->EndSink(sink);
  for (GstBuffer* frame : frames) gst_buffer_unref(frame);
  gst_caps_unref(caps);

  const Box last = {20, 30, 240, 180};
  RECT rc = ToRect(last);
  EXPECT_EQ(presenter->SetVideoPosition(nullptr, &rc), S_OK);
  window_->Clear();
  // No frame arrives any more and the test has given up its buffers, so this draws from what the
  // presenter itself has kept.
  EXPECT_EQ(presenter->Repaint(), S_OK);
  ExpectPicture(*window_, {last, {20, 52, 240, 135}, colour});
  presenter->Shutdown();
}

TEST_F(VideoRendererTest, NothingIsDrawnBeforeTheFirstFrame) {
  MakeRenderer();
  EXPECT_EQ(control_->RepaintVideo(), S_OK);
  SetDest({10, 10, 100, 100});
  // Starting from 1 shows that the call really wrote the zeros, which stand for "no frame yet".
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
    // These choose between passing the rectangle above and passing null, so a case can tell an
    // absent rectangle from an empty one.
    bool passSource, passDest;
    HRESULT expected;
  };
  // NaN compares false with everything, so a range check that only looks for values below 0 or
  // above 1 would let it through.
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
  EXPECT_EQ(control_->GetNativeVideoSize(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(control_->GetVideoWindow(nullptr), E_POINTER);
  // A rejected call changed nothing.
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), S_OK);
  EXPECT_EQ(source.left, 0.0f);
  EXPECT_EQ(source.right, 1.0f);
  // The 10 comes from the empty destination {10, 10, 10, 10}, the one case in the table that is
  // accepted.
  EXPECT_EQ(dest.left, 10);
  EXPECT_EQ(dest.right, 10);
}

TEST_F(VideoRendererTest, OneControlReachableAsARenderService) {
  MakeRenderer();
  ComPtr<IMFVideoDisplayControl> again;
  ASSERT_EQ(renderer_->GetDisplayControl(again.put()), S_OK);
  // Compares the pointers: asking twice must give the same object, not a second one with a state
  // of its own.
  EXPECT_EQ(again.get(), control_.get());
  auto service = wp::QueryAs<IMFGetService>(control_.get(), IID_IMFGetService);
  ASSERT_TRUE(service);
  ComPtr<IMFVideoDisplayControl> viaService;
  EXPECT_EQ(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                                viaService.put_void()),
            S_OK);
  EXPECT_EQ(viaService.get(), control_.get());
  ComPtr<IUnknown> other;
  // Every COM object answers to IID_IUnknown, so a refusal here has to come from the service
  // identifier and not from the interface.
  EXPECT_EQ(service->GetService(GUID_NULL, IID_IUnknown, other.put_void()),
            MF_E_UNSUPPORTED_SERVICE);
}

TEST_F(VideoRendererTest, AfterShutdownEveryCallAnswersShutdown) {
  MakeRenderer();
  StartPipeline(SolidSource({230, 30, 30}, 160, 90), GST_STATE_PAUSED);
  renderer_->Shutdown();
  // All arguments below are valid, so a call that checks them before the shutdown state still has
  // to answer MF_E_SHUTDOWN.
  MFVideoNormalizedRect source = kWholeFrame;
  RECT dest = {0, 0, 10, 10};
  SIZE size;
  HWND hwnd;
  EXPECT_EQ(control_->SetVideoPosition(&source, &dest), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->GetVideoPosition(&source, &dest), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->GetNativeVideoSize(&size, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->GetVideoWindow(&hwnd), MF_E_SHUTDOWN);
  EXPECT_EQ(control_->RepaintVideo(), MF_E_SHUTDOWN);
  EXPECT_EQ(renderer_->CreateSink(), nullptr);
  // The old pipeline still runs to its end without drawing.
  window_->Clear();
  // SetState asserts that the change succeeds, so the old sink must still take part in state
  // changes after the shutdown. The window was cleared first because the paused frame may already
  // have been drawn. TearDown later calls Detach and Shutdown once more on the same renderer.
  SetState(GST_STATE_PLAYING);
  ExpectUntouched(*window_);
}

}  // namespace
