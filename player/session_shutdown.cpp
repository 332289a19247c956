// Shutting down a closed session and its media source.
#include "session_shutdown.h"

#include <new>

#include "com_helpers.h"

namespace {

// The work item: holds the objects it shuts down and the event it signals,
// so that a waiter that gave up leaves nothing it still needs.
class CShutdownItem : public IMFAsyncCallback {
 public:
  CShutdownItem(IMFMediaSession* pSession, IMFMediaSource* pSource, HANDLE hDone)
      : m_refCount(1), m_pSession(pSession), m_pSource(pSource), m_hDone(hDone) {
    if (m_pSource) m_pSource->AddRef();
    if (m_pSession) m_pSession->AddRef();
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    static const QITAB qit[] = {
        {&IID_IMFAsyncCallback, OFFSETOFCLASS(IMFAsyncCallback, CShutdownItem)},
        {NULL, 0},
    };
    return QISearch(this, qit, iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refCount); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
      delete this;
    }
    return count;
  }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult*) override {
    ShutdownSessionAndSource(m_pSession, m_pSource);
    SetEvent(m_hDone);
    return S_OK;
  }

  HANDLE Done() const { return m_hDone; }

 private:
  virtual ~CShutdownItem() {
    ReleaseAndClear(m_pSource);
    ReleaseAndClear(m_pSession);
    CloseHandle(m_hDone);
  }

  LONG m_refCount;
  IMFMediaSession* m_pSession;
  IMFMediaSource* m_pSource;
  HANDLE m_hDone;
};

}  // namespace

void ShutdownSessionAndSource(IMFMediaSession* pSession, IMFMediaSource* pSource) {
  if (pSession) {
    (void)pSession->Shutdown();
  }
  if (pSource) {
    (void)pSource->Shutdown();
  }
}

HRESULT ShutdownWithin(IMFMediaSession* pSession, IMFMediaSource* pSource, DWORD dwTimeoutMs) {
  HANDLE hDone = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (hDone == NULL) {
    return HResultFromLastError();
  }
  CShutdownItem* pItem = new (std::nothrow) CShutdownItem(pSession, pSource, hDone);
  if (pItem == NULL) {
    CloseHandle(hDone);
    return E_OUTOFMEMORY;
  }

  HRESULT hr = MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, pItem, NULL);
  if (FAILED(hr)) {
    // No queue to run it on: shut down here, unbounded, rather than not at all.
    (void)pItem->Invoke(NULL);
    hr = S_OK;
  } else if (WaitForSingleObject(pItem->Done(), dwTimeoutMs) != WAIT_OBJECT_0) {
    hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }

  pItem->Release();
  return hr;
}
