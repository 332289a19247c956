/*
 * Puts the COM interface in front of a shared VideoPresenter: calls that take arguments check the
 * pointers and rectangles here, then hand over the work and return the presenter's result. The
 * control holds no state but the presenter pointer, so positions, locking and the shutdown error
 * come from the presenter. GetService leads back to the object's own QueryInterface.
 */
#include "display_control.h"

#include "comobject.h"
#include "video_presenter.h"

namespace wp {
namespace {

// Written so that NaN fails every test.
bool IsValidSource(const MFVideoNormalizedRect& r) {
  return r.left >= 0.0f && r.top >= 0.0f && r.right <= 1.0f && r.bottom <= 1.0f &&
         r.left < r.right && r.top < r.bottom;
}

// An empty destination passes, unlike an empty source: ComputeLayout answers it with a layout that
// draws nothing.
bool IsValidDest(const RECT& r) { return r.left <= r.right && r.top <= r.bottom; }

class DisplayControl final : public ComObject<IMFVideoDisplayControl, IMFGetService> {
 public:
  explicit DisplayControl(std::shared_ptr<VideoPresenter> presenter)
      : presenter_(std::move(presenter)) {}

  HRESULT STDMETHODCALLTYPE GetNativeVideoSize(SIZE* pszVideo, SIZE* pszARVideo) override {
    // One of the two may be null; the presenter fills those it is given.
    if (!pszVideo && !pszARVideo) return E_POINTER;
    return presenter_->GetNativeVideoSize(pszVideo, pszARVideo);
  }
  // A null rectangle leaves that one as it was.
  HRESULT STDMETHODCALLTYPE SetVideoPosition(const MFVideoNormalizedRect* pnrcSource,
                                             const LPRECT prcDest) override {
    if (!pnrcSource && !prcDest) return E_POINTER;
    // Both rectangles are checked before the presenter sees either, so a bad destination cannot
    // leave a new source applied.
    if (pnrcSource && !IsValidSource(*pnrcSource)) return E_INVALIDARG;
    if (prcDest && !IsValidDest(*prcDest)) return E_INVALIDARG;
    return presenter_->SetVideoPosition(pnrcSource, prcDest);
  }
  HRESULT STDMETHODCALLTYPE GetVideoPosition(MFVideoNormalizedRect* pnrcSource,
                                             LPRECT prcDest) override {
    // The presenter writes through both pointers without a test of its own.
    if (!pnrcSource || !prcDest) return E_POINTER;
    return presenter_->GetVideoPosition(pnrcSource, prcDest);
  }
  HRESULT STDMETHODCALLTYPE GetVideoWindow(HWND* phwndVideo) override {
    if (!phwndVideo) return E_POINTER;
    return presenter_->GetVideoWindow(phwndVideo);
  }
  HRESULT STDMETHODCALLTYPE RepaintVideo() override { return presenter_->Repaint(); }

  HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid,
                                       LPVOID* ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    // The result is already null here, so a caller asking for another service is not left with a
    // stale pointer.
    if (guidService != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
    return QueryInterface(riid, ppvObject);
  }

 private:
  const std::shared_ptr<VideoPresenter> presenter_;
};

}  // namespace

HRESULT CreateDisplayControl(std::shared_ptr<VideoPresenter> presenter,
                             IMFVideoDisplayControl** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) DisplayControl(std::move(presenter));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace wp
