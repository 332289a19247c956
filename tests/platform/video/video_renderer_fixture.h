// The video renderer's test fixture: a window the test owns, fed by direct
// GStreamer pipelines, and what its pixels are expected to show.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "comptr.h"
#include "video_renderer.h"
#include "support/x11_window.h"
#include "support/wait.h"
#include "video_presenter.h"

namespace video_renderer_test {

using wp::ComPtr;
using wp::test::Rgb;
using wp::test::X11Window;

constexpr Rgb kBackground = {40, 160, 120};
constexpr Rgb kBlack = {0, 0, 0};
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr MFVideoNormalizedRect kWholeFrame = {0, 0, 1, 1};

struct Box {
  int x, y, width, height;
  bool Contains(int px, int py, int margin) const {
    return px >= x - margin && px < x + width + margin && py >= y - margin &&
           py < y + height + margin;
  }
};

inline RECT ToRect(const Box& b) { return RECT{b.x, b.y, b.x + b.width, b.y + b.height}; }

// What the window should show: the picture in its colour, black bars over
// the rest of the destination, and (when checked) the background elsewhere.
struct Expected {
  Box dest;
  Box picture;
  Rgb colour;
  bool outsideUntouched = true;
};

// The first pixel that differs, or "". Pixels within two of an edge are
// left out: scaling may round either way there.
inline std::string Mismatch(const X11Window& window, const Expected& e) {
  std::vector<Rgb> pixels = window.Capture();
  if (pixels.size() != static_cast<size_t>(window.width()) * window.height())
    return "could not read the window";
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) {
      const Rgb got = pixels[static_cast<size_t>(y) * window.width() + x];
      Rgb want;
      int tolerance;
      if (e.picture.Contains(x, y, -2)) {
        want = e.colour;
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
inline void ExpectPicture(const X11Window& window, const Expected& e) {
  std::string mismatch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3) * wp::test::kSlowdown;
  do {
    mismatch = Mismatch(window, e);
    if (mismatch.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << mismatch;
}

inline void ExpectUntouched(const X11Window& window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a stray draw
  EXPECT_EQ(Mismatch(window, kNothing), "");
}

// A solid-colour source; `extraCaps` adds to its caps (e.g. the pixel aspect ratio).
inline std::string SolidSource(Rgb c, int width, int height, int buffers = -1, int fps = 30,
                        const std::string& extraCaps = "") {
  char colour[16];
  std::snprintf(colour, sizeof colour, "0xff%02x%02x%02x", c.r, c.g, c.b);
  std::ostringstream out;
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
  void TearDown() override {
    StopPipeline();
    control_.reset();
    if (renderer_) renderer_->Shutdown();
    renderer_.reset();
    MFShutdown();
  }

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
    gst_object_ref_sink(pipeline_);
    GstElement* sink = renderer_->CreateSink();
    ASSERT_TRUE(sink);
    gst_bin_add(GST_BIN(pipeline_), sink);
    GstElement* tail = gst_bin_get_by_name(GST_BIN(pipeline_), "tail");
    ASSERT_TRUE(tail);
    EXPECT_TRUE(gst_element_link(tail, sink));
    gst_object_unref(tail);
    SetState(state);
  }
  void SetState(GstState state) {
    ASSERT_NE(gst_element_set_state(pipeline_, state), GST_STATE_CHANGE_FAILURE);
    GstState now = GST_STATE_NULL;
    ASSERT_EQ(gst_element_get_state(pipeline_, &now, nullptr,
                                    std::chrono::nanoseconds(wp::test::kPlatformBound).count()),
              GST_STATE_CHANGE_SUCCESS);
  }
  // True at end of stream; false on an error or after the timeout.
  bool WaitForEos(int seconds = 10) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, seconds * GST_SECOND * wp::test::kSlowdown,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    const bool eos = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    return eos;
  }
  // As the session does when it tears a pipeline down.
  void StopPipeline() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    renderer_->Detach();
  }
  void SetDest(const Box& dest) {
    RECT rc = ToRect(dest);
    ASSERT_EQ(control_->SetVideoPosition(nullptr, &rc), S_OK);
  }

  std::unique_ptr<X11Window> window_;
  std::shared_ptr<wp::VideoRenderer> renderer_;
  ComPtr<IMFVideoDisplayControl> control_;
  GstElement* pipeline_ = nullptr;
};

}  // namespace video_renderer_test
