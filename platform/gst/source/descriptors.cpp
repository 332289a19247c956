// Presentation descriptors, stream descriptors and their media type handlers.
#include "descriptors.h"

#include <mutex>

#include "attributes.h"
#include "comobject.h"
#include "media_type.h"
#include "private_iids.h"

namespace wp {
namespace {

// A stream's handler offers the one type the stream delivers (the source
// decodes nothing) and takes only that as its current type.
class MediaTypeHandler final : public ComObject<IMFMediaTypeHandler> {
 public:
  // The type must not be null: SameFormat reads its attributes with no check.
  MediaTypeHandler(REFGUID majorType, ComPtr<IMFMediaType> type)
      : majorType_(majorType), type_(std::move(type)) {}

  // Compares only the major type and subtype, so a type that differs elsewhere, say in frame size,
  // still passes. No closest match is ever offered: ppMediaType, when given, comes back null
  // whatever the result.
  HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType,
                                                 IMFMediaType** ppMediaType) override {
    if (ppMediaType) *ppMediaType = nullptr;
    if (!pMediaType) return E_POINTER;
    return SameFormat(pMediaType, type_.get()) ? S_OK : MF_E_INVALIDMEDIATYPE;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) override {
    if (!pdwTypeCount) return E_POINTER;
    *pdwTypeCount = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override {
    if (!ppType) return E_POINTER;
    *ppType = nullptr;
    if (dwIndex != 0) return MF_E_NO_MORE_TYPES;
    return type_.CopyTo(ppType);
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) override {
    // Runs the same test a caller would, which also turns null into E_POINTER, so a type once set
    // can be replaced but not cleared.
    HRESULT hr = IsMediaTypeSupported(pMediaType, nullptr);
    if (FAILED(hr)) return hr;
    // Only current_ changes after construction, so it is all the mutex has to guard.
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = ComPtr<IMFMediaType>::Retain(pMediaType);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) override {
    if (!ppMediaType) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Until a type has been set, the stream's own type counts as the current one, so a caller that
    // only reads still gets a usable answer.
    return (current_ ? current_ : type_).CopyTo(ppMediaType);
  }
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
    if (!pguidMajorType) return E_POINTER;
    *pguidMajorType = majorType_;
    return S_OK;
  }

 private:
  // Same major type and subtype (or both without one).
  static bool SameFormat(IMFMediaType* a, IMFMediaType* b) {
    for (REFGUID key : {MF_MT_MAJOR_TYPE, MF_MT_SUBTYPE}) {
      // Both start as GUID_NULL so that a key missing from both types compares equal. If only one
      // type has the key, the SUCCEEDED test tells them apart, even where the value present is
      // GUID_NULL itself.
      GUID ga = GUID_NULL, gb = GUID_NULL;
      HRESULT hra = a->GetGUID(key, &ga), hrb = b->GetGUID(key, &gb);
      if (SUCCEEDED(hra) != SUCCEEDED(hrb) || ga != gb) return false;
    }
    return true;
  }

  const GUID majorType_;
  const ComPtr<IMFMediaType> type_;
  std::mutex mutex_;
  ComPtr<IMFMediaType> current_;  // null: type_
};

// Ties one stream's StreamInfo to its handler and to attributes of its own. The other fields are
// fixed at construction, so the getters take no lock.
class StreamDescriptor final : public ComObject<IMFStreamDescriptor> {
 public:
  StreamDescriptor(std::shared_ptr<const SourceInfo> info, const StreamInfo& stream,
                   ComPtr<IMFMediaTypeHandler> handler)
      : info_(std::move(info)), stream_(stream), handler_(std::move(handler)) {}

  WP_FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) override {
    if (!pdwStreamIdentifier) return E_POINTER;
    *pdwStreamIdentifier = stream_.index;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) override {
    if (!ppHandler) return E_POINTER;
    return handler_.CopyTo(ppHandler);
  }

 protected:
  // Lets StreamDescriptorInfo get from the COM object back to its StreamInfo. The cast is there
  // only because the hook returns a plain void*; the caller puts the const back, and nothing may
  // write through this pointer.
  void* QueryExtra(REFIID riid) override {
    return riid == IID_WpStreamDescriptor ? const_cast<StreamInfo*>(&stream_) : nullptr;
  }

 private:
  const std::shared_ptr<const SourceInfo> info_;  // keeps stream_ alive
  // Must refer to an element of info_->streams, since info_ keeps nothing else alive; a reference
  // to a local copy would dangle.
  const StreamInfo& stream_;
  const ComPtr<IMFMediaTypeHandler> handler_;
  AttributeStore store_;
};

// The selection is the descriptor's own; the stream descriptors are shared
// with the source and with clones, as the SDK's shallow copy does.
class PresentationDescriptor final : public ComObject<IMFPresentationDescriptor> {
 public:
  explicit PresentationDescriptor(const std::vector<ComPtr<IMFStreamDescriptor>>& streams)
      : selected_(streams.size(), false) {
    streams_.reserve(streams.size());
    for (const auto& sd : streams) streams_.push_back(sd.Clone());
  }

  WP_FORWARD_ATTRIBUTES(store_)

  HRESULT SetSelected(DWORD index, bool selected) {
    // One check covers both vectors, as selected_ is made as long as streams_. It needs no lock
    // because streams_ no longer changes.
    if (index >= streams_.size()) return E_INVALIDARG;
    // Needed even when two threads set different streams: vector<bool> packs its flags into shared
    // words, so neighbouring writes would collide.
    std::lock_guard<std::mutex> lock(mutex_);
    selected_[index] = selected;
    return S_OK;
  }
  AttributeStore& store() { return store_; }

  HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) override {
    if (!pdwDescriptorCount) return E_POINTER;
    *pdwDescriptorCount = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                                       IMFStreamDescriptor** ppDescriptor) override {
    if (!pfSelected || !ppDescriptor) return E_POINTER;
    *ppDescriptor = nullptr;
    if (dwIndex >= streams_.size()) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      *pfSelected = selected_[dwIndex] ? TRUE : FALSE;
    }
    return streams_[dwIndex].CopyTo(ppDescriptor);
  }
  HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) override {
    return SetSelected(dwDescriptorIndex, true);
  }
  HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) override {
    return SetSelected(dwDescriptorIndex, false);
  }
  HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** ppPresentationDescriptor) override {
    if (!ppPresentationDescriptor) return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    ComPtr<PresentationDescriptor> clone(new (std::nothrow) PresentationDescriptor(streams_));
    if (!clone) return E_OUTOFMEMORY;
    {
      // Only this object's mutex is taken, since no other thread can see the clone yet. From here
      // on, selecting a stream in either descriptor leaves the other alone.
      std::lock_guard<std::mutex> lock(mutex_);
      clone->selected_ = selected_;
    }
    HRESULT hr = store_.CopyAllItems(clone->store_);
    if (FAILED(hr)) return hr;
    *ppPresentationDescriptor = clone.detach();
    return S_OK;
  }

 private:
  std::vector<ComPtr<IMFStreamDescriptor>> streams_;  // fixed at construction
  std::mutex mutex_;
  std::vector<bool> selected_;
  AttributeStore store_;
};

}  // namespace

// Descriptors come out in the order of info->streams, which CreatePresentationDescriptor relies on
// to match them by position. They are gathered in a local vector, so on failure *out keeps what it
// held.
HRESULT CreateStreamDescriptors(const std::shared_ptr<const SourceInfo>& info,
                                std::vector<ComPtr<IMFStreamDescriptor>>* out) {
  if (!info || !out) return E_POINTER;
  std::vector<ComPtr<IMFStreamDescriptor>> made;
  // Has to loop by reference: the descriptor keeps a reference to this very element, and a loop
  // copy would be gone after each pass.
  for (const StreamInfo& stream : info->streams) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = CreateStreamMediaType(stream, type.put());
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaTypeHandler> handler(new (std::nothrow)
                                            MediaTypeHandler(stream.majorType, std::move(type)));
    if (!handler) return E_OUTOFMEMORY;
    ComPtr<IMFStreamDescriptor> sd(new (std::nothrow)
                                       StreamDescriptor(info, stream, std::move(handler)));
    if (!sd) return E_OUTOFMEMORY;
    made.push_back(std::move(sd));
  }
  *out = std::move(made);
  return S_OK;
}

HRESULT CreatePresentationDescriptor(const SourceInfo& info,
                                     const std::vector<ComPtr<IMFStreamDescriptor>>& streams,
                                     IMFPresentationDescriptor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<PresentationDescriptor> pd(new (std::nothrow) PresentationDescriptor(streams));
  if (!pd) return E_OUTOFMEMORY;
  // Pairs by position and stops at the shorter list. With three descriptors and two StreamInfos,
  // the third stays unselected, as the constructor left it.
  for (DWORD i = 0; i < streams.size() && i < info.streams.size(); ++i)
    pd->SetSelected(i, info.streams[i].selectedByDefault);
  // With no known duration the attribute is left out, so readers find it missing rather than zero.
  // The value is stored unscaled, so it must already be in the 100-nanosecond units of
  // MF_PD_DURATION.
  if (info.hasDuration) {
    HRESULT hr = pd->store().SetUINT64(MF_PD_DURATION, static_cast<UINT64>(info.duration));
    if (FAILED(hr)) return hr;
  }
  *out = pd.detach();
  return S_OK;
}

// The result points into the SourceInfo the descriptor holds, so use it only while the descriptor
// is alive.
const StreamInfo* StreamDescriptorInfo(IUnknown* streamDescriptor) {
  return AsOwn<const StreamInfo>(streamDescriptor, IID_WpStreamDescriptor);
}

}  // namespace wp
