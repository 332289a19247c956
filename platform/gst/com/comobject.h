// Reference counting and QueryInterface for the platform's objects.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "interfaces.h"

namespace wp {

// Platform objects alive in this process; tests check it returns to zero.
long LiveObjectCount();
namespace detail {
void CountObject(int delta);
}

// Maps an interface type to its IID and its base interface.
template <class I>
struct InterfaceTraits;

#define WP_INTERFACE(I, BASE)                           \
  template <>                                           \
  struct InterfaceTraits<I> {                           \
    using Base = BASE;                                  \
    static const GUID& iid() { return IID_##I; }        \
  }

template <>
struct InterfaceTraits<IUnknown> {
  using Base = void;
  static const GUID& iid() { return IID_IUnknown; }
};
WP_INTERFACE(IMFAsyncResult, IUnknown);
WP_INTERFACE(IMFAsyncCallback, IUnknown);
WP_INTERFACE(IMFAttributes, IUnknown);
WP_INTERFACE(IMFMediaEvent, IMFAttributes);
WP_INTERFACE(IMFMediaEventGenerator, IUnknown);
WP_INTERFACE(IMFMediaEventQueue, IUnknown);
WP_INTERFACE(IMFMediaType, IMFAttributes);
WP_INTERFACE(IMFMediaTypeHandler, IUnknown);
WP_INTERFACE(IMFStreamDescriptor, IMFAttributes);
WP_INTERFACE(IMFPresentationDescriptor, IMFAttributes);
WP_INTERFACE(IMFMediaSource, IMFMediaEventGenerator);
WP_INTERFACE(IMFSourceResolver, IUnknown);
WP_INTERFACE(IMFTopologyNode, IMFAttributes);
WP_INTERFACE(IMFTopology, IMFAttributes);
WP_INTERFACE(IMFActivate, IMFAttributes);
WP_INTERFACE(IMFClock, IUnknown);
WP_INTERFACE(IMFPresentationClock, IMFClock);
WP_INTERFACE(IMFMediaSession, IMFMediaEventGenerator);
WP_INTERFACE(IMFGetService, IUnknown);
WP_INTERFACE(IMFVideoDisplayControl, IUnknown);
WP_INTERFACE(IMFSimpleAudioVolume, IUnknown);
WP_INTERFACE(IMFTransform, IUnknown);
WP_INTERFACE(IMFVideoProcessorControl, IUnknown);
WP_INTERFACE(IMFVideoProcessorControl2, IMFVideoProcessorControl);

namespace detail {
template <class I>
bool Matches(REFIID riid) {
  if (riid == InterfaceTraits<I>::iid()) return true;
  using Base = typename InterfaceTraits<I>::Base;
  if constexpr (std::is_void_v<Base>) {
    return false;
  } else {
    return Matches<Base>(riid);
  }
}
}  // namespace detail

// Implements IUnknown for an object deriving from the listed interfaces.
// IUnknown is answered through the first one. Objects are created with one
// reference, owned by the creator.
template <class... Ifaces>
class ComObject : public Ifaces... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)((detail::Matches<Ifaces>(riid) ? (*ppv = static_cast<Ifaces*>(this), true) : false) ||
             ...);
      if (!*ppv) {
        *ppv = QueryExtra(riid);
        return *ppv ? S_OK : E_NOINTERFACE;  // private: no reference added
      }
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }

 protected:
  template <class F, class...>
  struct FirstOf {
    using type = F;
  };
  using First = typename FirstOf<Ifaces...>::type;

  ComObject() { detail::CountObject(1); }
  virtual ~ComObject() { detail::CountObject(-1); }
  // Private interfaces of the platform, answered without a reference added.
  virtual void* QueryExtra(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace wp
