/*
 * Media events and the queue that hands them to a subscriber, either by a blocking GetEvent or by
 * the BeginGetEvent and EndGetEvent pair. QueueEvent gives an event straight to a waiting
 * asynchronous request, or else stores it for the next reader. Asynchronous answers travel as the
 * object of an IMFAsyncResult posted through PostResult, so the callback runs on the work queue
 * and not inside the call that queued the event. One mutex guards the queue's state, and it is let
 * go before a result is posted. After Shutdown, requests for events and new events are refused
 * with MF_E_SHUTDOWN.
 */
#include "events.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "attributes.h"
#include "comobject.h"
#include "runtime.h"

namespace wp {
namespace {

// Type, extended type and status are fixed by the constructor; the value is set once by
// MFCreateMediaEvent before the event is handed out, so the getters need no lock.
class MediaEvent final : public ComObject<IMFMediaEvent> {
 public:
  MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status)
      : type_(type), extendedType_(extendedType), status_(status) {
    PropVariantInit(&value_);
  }
  ~MediaEvent() override { PropVariantClear(&value_); }

  HRESULT SetValue(const PROPVARIANT* value) {
    // A null value leaves the VT_EMPTY that PropVariantInit set, which GetValue then copies out as
    // an empty variant.
    if (!value) return S_OK;
    return PropVariantCopy(&value_, value);
  }

  WP_FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) override {
    if (!pmet) return E_POINTER;
    *pmet = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguid) override {
    if (!pguid) return E_POINTER;
    *pguid = extendedType_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phr) override {
    if (!phr) return E_POINTER;
    *phr = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pv) override {
    if (!pv) return E_POINTER;
    return PropVariantCopy(pv, &value_);  // the value is immutable once made
  }

 private:
  const MediaEventType type_;
  const GUID extendedType_;
  const HRESULT status_;
  PROPVARIANT value_;
  AttributeStore store_;
};

// Events wait here until a subscriber asks; one asynchronous request may be
// outstanding at a time, and it is answered on the work queue.
class EventQueue final : public ComObject<IMFMediaEventQueue> {
 public:
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override {
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    if (pendingCallback_) return MF_E_MULTIPLE_SUBSCRIBERS;
    if (events_.empty() && (dwFlags & MF_EVENT_FLAG_NO_WAIT)) return MF_E_NO_EVENTS_AVAILABLE;
    // Counted under the lock, which the wait then lets go: BeginGetEvent sees the count and
    // refuses, so an asynchronous request cannot compete with a blocked reader for the same event.
    ++syncWaiters_;
    cond_.wait(lock, [&] { return shutdown_ || !events_.empty(); });
    --syncWaiters_;
    // Shutdown wins over events: it has emptied the deque, so front() must not be reached.
    if (shutdown_) return MF_E_SHUTDOWN;
    *ppEvent = events_.front().detach();
    events_.pop_front();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) override {
    if (!pCallback) return E_POINTER;
    ComPtr<IMFMediaEvent> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shutdown_) return MF_E_SHUTDOWN;
      if (pendingCallback_ || syncWaiters_ > 0) return MF_E_MULTIPLE_BEGIN;
      // A request is parked only when nothing is stored, so a pending callback implies an empty
      // deque. With A and B stored, two calls deliver A and B, a third parks, and the next
      // QueueEvent answers it directly.
      if (events_.empty()) {
        pendingCallback_ = ComPtr<IMFAsyncCallback>::Retain(pCallback);
        pendingState_ = ComPtr<IUnknown>::Retain(punkState);
        return S_OK;
      }
      ready = std::move(events_.front());
      events_.pop_front();
    }
    return Deliver(ready.get(), pCallback, punkState);
  }

  // Takes the event out of the result and touches no queue state, so a subscriber may call
  // BeginGetEvent again before this, and a result already posted can still be read after Shutdown.
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override {
    if (!pResult || !ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    ComPtr<IUnknown> object;
    HRESULT hr = pResult->GetObject(object.put());
    if (FAILED(hr)) return hr;
    return object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void**>(ppEvent));
  }

  HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) override {
    if (!pEvent) return E_POINTER;
    ComPtr<IMFAsyncCallback> callback;
    ComPtr<IUnknown> state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shutdown_) return MF_E_SHUTDOWN;
      if (!pendingCallback_) {
        events_.push_back(ComPtr<IMFMediaEvent>::Retain(pEvent));
        // One event can satisfy one blocked reader, so waking one is enough.
        cond_.notify_one();
        return S_OK;
      }
      // Cleared before delivery, so that the callback finds the slot free and can renew its
      // request at once.
      callback = std::move(pendingCallback_);
      state = std::move(pendingState_);
    }
    return Deliver(pEvent, callback.get(), state.get());
  }

  HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus,
                                               const PROPVARIANT* pvValue) override {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = MFCreateMediaEvent(met, guidExtendedType, hrStatus, pvValue, event.put());
    if (FAILED(hr)) return hr;
    return QueueEvent(event.get());
  }

  HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus, IUnknown* pUnk) override {
    PROPVARIANT var;
    PropVariantInit(&var);
    if (pUnk) {
      var.vt = VT_UNKNOWN;
      var.punkVal = pUnk;  // copied, not owned
    }
    return QueueEventParamVar(met, guidExtendedType, hrStatus, &var);
  }

  // Drops queued events and the waiting subscriber, which breaks the
  // reference cycle between a generator and its subscriber.
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    // Declared outside the locked block so that the references are dropped after the mutex is
    // released: a final release may run code that calls back into this queue, and the mutex is not
    // recursive.
    std::deque<ComPtr<IMFMediaEvent>> events;
    ComPtr<IMFAsyncCallback> callback;
    ComPtr<IUnknown> state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
      events.swap(events_);
      callback = std::move(pendingCallback_);
      state = std::move(pendingState_);
    }
    cond_.notify_all();
    return S_OK;
  }

 private:
  static HRESULT Deliver(IMFMediaEvent* event, IMFAsyncCallback* callback, IUnknown* state) {
    ComPtr<IMFAsyncResult> result;
    HRESULT hr = MFCreateAsyncResult(event, callback, state, result.put());
    if (FAILED(hr)) return hr;
    return PostResult(result.get());
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<ComPtr<IMFMediaEvent>> events_;
  ComPtr<IMFAsyncCallback> pendingCallback_;
  ComPtr<IUnknown> pendingState_;
  // Threads blocked in GetEvent; guarded by mutex_.
  int syncWaiters_ = 0;
  bool shutdown_ = false;
};

}  // namespace

HRESULT CreateMediaEvent(MediaEventType type, HRESULT status, const PROPVARIANT* value,
                         ComPtr<IMFMediaEvent>* out) {
  return MFCreateMediaEvent(type, GUID_NULL, status, value, out->put());
}

HRESULT CreateMediaEventWithObject(MediaEventType type, HRESULT status, IUnknown* object,
                                   ComPtr<IMFMediaEvent>* out) {
  PROPVARIANT var;
  // The variant only borrows the object for this call, so it is not cleared: PropVariantClear
  // would release a reference the caller still owns. PropVariantCopy gives the event its own.
  PropVariantInit(&var);
  if (object) {
    var.vt = VT_UNKNOWN;
    var.punkVal = object;  // copied by the event
  }
  return CreateMediaEvent(type, status, &var, out);
}

}  // namespace wp

HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                           const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent) {
  if (!ppEvent) return E_POINTER;
  *ppEvent = nullptr;
  auto* event = new (std::nothrow) wp::MediaEvent(met, guidExtendedType, hrStatus);
  if (!event) return E_OUTOFMEMORY;
  HRESULT hr = event->SetValue(pvValue);
  if (FAILED(hr)) {
    // Drops the sole reference, which destroys the event; the caller's pointer stays null.
    event->Release();
    return hr;
  }
  *ppEvent = event;
  return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue) {
  if (!ppMediaEventQueue) return E_POINTER;
  *ppMediaEventQueue = new (std::nothrow) wp::EventQueue();
  return *ppMediaEventQueue ? S_OK : E_OUTOFMEMORY;
}
