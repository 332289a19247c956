// The video renderer: each pipeline gets an appsink, whose frames (synced to
// the clock, and the preroll frame too) a VideoPresenter draws into the
// host's window, deinterlaced first when they are interlaced. No window of
// our own is ever made.
#include <gst/app/gstappsink.h>

#include <mutex>

#include "comptr.h"
#include "deinterlace.h"
#include "display_control.h"
#include "frame_allocator.h"
#include "video_renderer.h"
#include "video_presenter.h"

namespace wp {
namespace {

// Frames this late are dropped at the sink, and QoS tells upstream.
constexpr gint64 kMaxLateness = 20 * GST_MSECOND;

// What an appsink's callbacks reach: it lives as long as the appsink does.
struct SinkLink {
  std::shared_ptr<VideoPresenter> presenter;
  uint64_t sinkId;
};

GstFlowReturn OnPreroll(GstAppSink* sink, gpointer data) {
  auto* link = static_cast<SinkLink*>(data);
  if (GstSample* sample = gst_app_sink_pull_preroll(sink))
    link->presenter->Present(link->sinkId, sample);
  return GST_FLOW_OK;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
  auto* link = static_cast<SinkLink*>(data);
  if (GstSample* sample = gst_app_sink_pull_sample(sink))
    link->presenter->Present(link->sinkId, sample);
  return GST_FLOW_OK;  // a window that vanished never stops the pipeline
}

// The appsink is finalized. Going through the presenter's lock also orders
// its streaming thread's last use of the link before the delete for
// ThreadSanitizer, which cannot see GStreamer's own joins.
void ReleaseLink(gpointer data) {
  auto* link = static_cast<SinkLink*>(data);
  link->presenter->EndSink(link->sinkId);
  delete link;
}

class AppSinkVideoRenderer final : public VideoRenderer {
 public:
  explicit AppSinkVideoRenderer(HWND window) : presenter_(std::make_shared<VideoPresenter>(window)) {}

  GstElement* CreateSink() override {
    const uint64_t sinkId = presenter_->BeginSink();
    if (!sinkId) return nullptr;
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstElement* bin = gst_bin_new(nullptr);
    if (!sink || !bin) {
      if (sink) gst_object_unref(gst_object_ref_sink(sink));
      if (bin) gst_object_unref(gst_object_ref_sink(bin));
      return nullptr;
    }
    // Every raw layout the converter reads, in system memory.
    static GstStaticCaps anyRaw = GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(GST_VIDEO_FORMATS_ALL));
    GstCaps* caps = gst_static_caps_get(&anyRaw);
    g_object_set(sink, "caps", caps, "sync", TRUE, "qos", TRUE, "max-lateness", kMaxLateness,
                 "enable-last-sample", FALSE, "max-buffers", 1u, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_preroll = OnPreroll;
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new SinkLink{presenter_, sinkId},
                               ReleaseLink);

    gst_bin_add(GST_BIN(bin), sink);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // The decoder's frames, each a mapping of its own (frame_allocator.h).
    OfferFrameAllocator(pad);
    GstPad* ghost = gst_ghost_pad_new("sink", pad);
    gst_object_unref(pad);
    DeinterlaceWhenInterlaced(ghost);
    gst_element_add_pad(bin, ghost);
    return bin;
  }

  void Detach() override { presenter_->Detach(); }
  void Shutdown() override { presenter_->Shutdown(); }

  HRESULT GetDisplayControl(IMFVideoDisplayControl** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!control_) {
      HRESULT hr = CreateDisplayControl(presenter_, control_.put());
      if (FAILED(hr)) return hr;
    }
    return control_.CopyTo(out);
  }

 private:
  const std::shared_ptr<VideoPresenter> presenter_;
  std::mutex mutex_;
  ComPtr<IMFVideoDisplayControl> control_;  // one identity for every caller
};

}  // namespace

std::shared_ptr<VideoRenderer> CreateVideoRenderer(HWND window) {
  return std::make_shared<AppSinkVideoRenderer>(window);
}

}  // namespace wp
