/*
 * Makes a transform that only stores a rotation, and reads that rotation back from a plain
 * IUnknown. CoCreateInstance hands out the object, SetRotationOverride sets its turn, and
 * VideoProcessorRotation recovers the concrete class through a private IID.
 */
#include "video_processor.h"

#include <atomic>

#include "comobject.h"
#include "fault_points.h"
#include "private_iids.h"

namespace wp {
namespace {

class VideoProcessor final : public ComObject<IMFTransform, IMFVideoProcessorControl2> {
 public:
  HRESULT STDMETHODCALLTYPE SetRotationOverride(UINT uiRotation) override {
    // Quarter turns below a full circle only: 270 passes, while 45 and 360 are refused and leave
    // the earlier turn in place.
    if (uiRotation % 90 != 0 || uiRotation >= 360) return E_INVALIDARG;
    rotation_.store(uiRotation);
    return S_OK;
  }

  UINT32 rotation() const { return rotation_.load(); }

 protected:
  void* QueryExtra(REFIID riid) override { return riid == IID_WpVideoProcessor ? this : nullptr; }

 private:
  std::atomic<UINT32> rotation_{0};
};

}  // namespace

bool VideoProcessorRotation(IUnknown* object, UINT32* degrees) {
  auto* processor = AsOwn<VideoProcessor>(object, IID_WpVideoProcessor);
  if (!processor) return false;
  *degrees = processor->rotation();
  return true;
}

}  // namespace wp

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_VideoProcessorMFT) return REGDB_E_CLASSNOTREG;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  HRESULT hr = wp::faults::Check(wp::faults::Op::CreateInstance);
  if (FAILED(hr)) return hr;
  auto* processor = new (std::nothrow) wp::VideoProcessor();
  if (!processor) return E_OUTOFMEMORY;
  hr = processor->QueryInterface(riid, ppv);
  // Drops the creation reference: after a successful query the caller's reference keeps the object
  // alive, after a failed one this frees it.
  processor->Release();
  return hr;
}
