// The host's status callback of one player, called on the platform's queue
// for long functions.
#include "status_notifier.h"

#include <new>

#include "com_helpers.h"

namespace {

// The notifier whose host function the calling thread is running, if any.
// Compiler-made thread storage: Windows' default mingw-w64 toolchains have no
// std::thread, but they have this.
thread_local CStatusNotifier* t_pRunning = NULL;

}  // namespace

HRESULT CStatusNotifier::Create(CPlayer* pPlayer, CStatusNotifier** out) {
  CStatusNotifier* pNotifier = new (std::nothrow) CStatusNotifier(pPlayer);
  if (pNotifier == NULL) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = pNotifier->Init();
  if (SUCCEEDED(hr)) {
    *out = pNotifier;
  } else {
    pNotifier->Release();
  }
  return hr;
}

CStatusNotifier::CStatusNotifier(CPlayer* pPlayer)
    : m_refCount(1),
      m_pPlayer(pPlayer),
      m_pfnNotify(NULL),
      m_pContext(NULL),
      m_fPending(FALSE),
      m_fQueued(FALSE),
      m_fRunning(FALSE),
      m_dwCalls(0),
      m_hIdle(NULL) {}

CStatusNotifier::~CStatusNotifier() {
  if (m_hIdle) {
    CloseHandle(m_hIdle);
  }
}

HRESULT CStatusNotifier::Init() {
  m_hIdle = CreateEventW(NULL, TRUE, TRUE, NULL);
  return m_hIdle ? S_OK : HResultFromLastError();
}

STDMETHODIMP CStatusNotifier::QueryInterface(REFIID iid, void** out) {
  static const QITAB qit[] = {
      {&IID_IMFAsyncCallback, OFFSETOFCLASS(IMFAsyncCallback, CStatusNotifier)},
      {NULL, 0},
  };
  return QISearch(this, qit, iid, out);
}

STDMETHODIMP_(ULONG) CStatusNotifier::AddRef() { return InterlockedIncrement(&m_refCount); }

STDMETHODIMP_(ULONG) CStatusNotifier::Release() {
  ULONG count = InterlockedDecrement(&m_refCount);
  if (count == 0) {
    delete this;
  }
  return count;
}

STDMETHODIMP CStatusNotifier::GetParameters(DWORD*, DWORD*) { return E_NOTIMPL; }

bool CStatusNotifier::OnCallbackThread() { return t_pRunning != NULL; }

void CStatusNotifier::Changed() {
  BOOL fQueue = FALSE;
  {
    CAutoLock lock(m_lock);
    if (m_pPlayer == NULL || m_pfnNotify == NULL) {
      return;
    }
    m_fPending = TRUE;
    // One work item at a time: it tells every change that comes before it
    // looks, so the calls stay in order and never overlap.
    fQueue = !m_fQueued;
    m_fQueued = TRUE;
  }
  // A queue for host code: a callback that blocks, or waits for a session
  // to close, holds up no session's events.
  if (fQueue && FAILED(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION, this, NULL))) {
    // The platform is going down: nothing will call.
    CAutoLock lock(m_lock);
    m_fQueued = FALSE;
  }
}

STDMETHODIMP CStatusNotifier::Invoke(IMFAsyncResult*) {
  for (;;) {
    CPlayer* pPlayer = NULL;
    windowplay_notify pfnNotify = NULL;
    void* pContext = NULL;
    {
      CAutoLock lock(m_lock);
      if (m_pPlayer == NULL || m_pfnNotify == NULL || !m_fPending) {
        m_fQueued = FALSE;
        return S_OK;
      }
      m_fPending = FALSE;
      pPlayer = m_pPlayer;
      pfnNotify = m_pfnNotify;
      pContext = m_pContext;
      m_fRunning = TRUE;
      m_dwCalls++;
      ResetEvent(m_hIdle);
    }
    // No lock held: the host calls back into the player from here.
    t_pRunning = this;
    pfnNotify(pPlayer, pContext);
    t_pRunning = NULL;
    {
      CAutoLock lock(m_lock);
      m_fRunning = FALSE;
      SetEvent(m_hIdle);
    }
  }
}

void CStatusNotifier::SetCallback(windowplay_notify pfnNotify, void* pContext) {
  DWORD dwCall = 0;
  {
    CAutoLock lock(m_lock);
    if (m_pPlayer == NULL) {
      return;
    }
    m_pfnNotify = pfnNotify;
    m_pContext = pContext;
    dwCall = m_dwCalls;
  }
  WaitForCall(dwCall);
  if (pfnNotify) {
    // The status it starts from.
    Changed();
  }
}

void CStatusNotifier::Disarm() {
  DWORD dwCall = 0;
  {
    CAutoLock lock(m_lock);
    m_pPlayer = NULL;
    m_pfnNotify = NULL;
    m_pContext = NULL;
    dwCall = m_dwCalls;
  }
  WaitForCall(dwCall);
}

void CStatusNotifier::WaitForCall(DWORD dwCall) {
  if (t_pRunning == this) {
    return;  // the callback itself: what runs is this very call
  }
  for (;;) {
    {
      CAutoLock lock(m_lock);
      // Over, or followed by a call that read what was set since.
      if (!m_fRunning || m_dwCalls != dwCall) {
        return;
      }
    }
    // Set under the lock when the call returns.
    (void)WaitForSingleObject(m_hIdle, INFINITE);
  }
}
