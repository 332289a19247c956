// Provisional video renderer: decodes and times frames without drawing.
#include "renderers.h"

namespace wp {
namespace {
class NullVideoRenderer final : public VideoRenderer {
 public:
  GstElement* CreateSink() override {
    GstElement* sink = gst_element_factory_make("fakevideosink", nullptr);
    // With sync on, the sink holds each frame until its clock time, so playback keeps its normal
    // pace though nothing is shown.
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
  }
  void Detach() override {}
  void Shutdown() override {}
  HRESULT GetDisplayControl(IMFVideoDisplayControl** out) override {
    // Cleared so that the caller is not left with a stale pointer.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
};
}  // namespace

std::shared_ptr<VideoRenderer> CreateVideoRenderer(HWND) {
  return std::make_shared<NullVideoRenderer>();
}
}  // namespace wp
