// The media source a resolution yields: what the probe learned, handed out
// as presentation descriptors. It holds no pipeline; the session plays the URI.
#include "media_source.h"

#include <atomic>

#include "comobject.h"
#include "descriptors.h"
#include "private_iids.h"

namespace wp {
namespace {

// Answers the media source interface from parts fixed at construction: the probe's findings, an
// event queue and the stream descriptors. Event calls check the shutdown flag and then go to the
// queue, while each presentation descriptor is built on request over the same stream descriptors.
// CreateMediaSource assembles the parts, and MediaSourceInfo reads the findings back through a
// private interface id. That path does not look at the flag, so the findings outlast Shutdown.
class MediaSource final : public ComObject<IMFMediaSource> {
 public:
  MediaSource(std::shared_ptr<const SourceInfo> info, ComPtr<IMFMediaEventQueue> queue,
              std::vector<ComPtr<IMFStreamDescriptor>> streams)
      : info_(std::move(info)), queue_(std::move(queue)), streams_(std::move(streams)) {}

  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override {
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    if (shutdown_) return MF_E_SHUTDOWN;
    return queue_->GetEvent(dwFlags, ppEvent);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) override {
    if (shutdown_) return MF_E_SHUTDOWN;
    return queue_->BeginGetEvent(pCallback, punkState);
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override {
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    if (shutdown_) return MF_E_SHUTDOWN;
    return queue_->EndGetEvent(pResult, ppEvent);
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                       HRESULT hrStatus, const PROPVARIANT* pvValue) override {
    if (shutdown_) return MF_E_SHUTDOWN;
    return queue_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
  }

  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override {
    if (!pdwCharacteristics) return E_POINTER;
    *pdwCharacteristics = 0;
    if (shutdown_) return MF_E_SHUTDOWN;
    DWORD flags = MFMEDIASOURCE_CAN_PAUSE;
    if (info_->seekable) flags |= MFMEDIASOURCE_CAN_SEEK;
    if (info_->uri.compare(0, 7, "file://") == 0) flags |= MFMEDIASOURCE_DOES_NOT_USE_NETWORK;
    *pdwCharacteristics = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(
      IMFPresentationDescriptor** ppPresentationDescriptor) override {
    if (!ppPresentationDescriptor) return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    if (shutdown_) return MF_E_SHUTDOWN;
    return wp::CreatePresentationDescriptor(*info_, streams_, ppPresentationDescriptor);
  }
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    // The exchange lets one caller through even when two threads race; the other gets
    // MF_E_SHUTDOWN. The flag is set before the queue closes, so later calls are turned away here,
    // while one already past its check still reaches the queue.
    if (shutdown_.exchange(true)) return MF_E_SHUTDOWN;
    // Drops a waiting subscriber: a session subscribed to us no longer holds us in a cycle.
    return queue_->Shutdown();
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    // Hands out a borrowed pointer to the findings, not an interface. The cast only fits the void*
    // return: MediaSourceInfo asks for the const type again.
    return riid == IID_WpMediaSource ? const_cast<SourceInfo*>(info_.get()) : nullptr;
  }

 private:
  // This and the next two members never change after construction, so methods read them without a
  // lock; only the flag needs to be atomic.
  const std::shared_ptr<const SourceInfo> info_;
  const ComPtr<IMFMediaEventQueue> queue_;
  const std::vector<ComPtr<IMFStreamDescriptor>> streams_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace

HRESULT CreateMediaSource(SourceInfo info, IMFMediaSource** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto shared = std::make_shared<const SourceInfo>(std::move(info));
  ComPtr<IMFMediaEventQueue> queue;
  HRESULT hr = MFCreateEventQueue(queue.put());
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IMFStreamDescriptor>> streams;
  hr = CreateStreamDescriptors(shared, &streams);
  if (FAILED(hr)) {
    // No source exists yet to shut the queue down, so this path must do it.
    queue->Shutdown();
    return hr;
  }
  *out = new (std::nothrow) MediaSource(shared, std::move(queue), std::move(streams));
  return *out ? S_OK : E_OUTOFMEMORY;
}

const SourceInfo* MediaSourceInfo(IUnknown* source) {
  return AsOwn<const SourceInfo>(source, IID_WpMediaSource);
}

}  // namespace wp
