// The host's status callback of one player: called on a thread of the
// platform's queue for long functions after each change, one call at a time,
// in order; set, replaced and cleared from any thread, the callback's own
// included.
#pragma once

#include "mfplatform.h"
#include "state_lock.h"
#include "windowplay.h"

struct CPlayer;

class CStatusNotifier : public IMFAsyncCallback {
 public:
  // A notifier for pPlayer, which it hands to the callback; it holds no
  // reference to it: the player disarms it before it goes.
  static HRESULT Create(CPlayer* pPlayer, CStatusNotifier** out);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IMFAsyncCallback: the calls, on the queue for long functions. The
  // host's code may block there (open a file, close a player) without
  // holding up the session events that it waits for.
  STDMETHODIMP GetParameters(DWORD* flags, DWORD* queue) override;
  STDMETHODIMP Invoke(IMFAsyncResult* pResult) override;

  // The status changed: a call follows, one that begins after this. Any
  // thread, with the player's lock held or not; it never waits.
  void Changed();
  // Sets the callback (NULL clears it); a callback set is called once soon
  // after. Returns once the one it replaces is not running, unless the
  // calling thread is running it.
  void SetCallback(windowplay_notify pfnNotify, void* pContext);
  // For good: no call begins after this, and none is running when it
  // returns unless the calling thread is running it.
  void Disarm();

  // True on a thread that is running a status callback, of any player.
  static bool OnCallbackThread();

 private:
  explicit CStatusNotifier(CPlayer* pPlayer);
  virtual ~CStatusNotifier();
  HRESULT Init();
  // Waits until call number dwCall, if it is running, has returned, unless
  // the calling thread is running it.
  void WaitForCall(DWORD dwCall);

  LONG m_refCount;
  CStateLock m_lock;
  // ---- Under m_lock ----
  CPlayer* m_pPlayer;  // null once disarmed
  windowplay_notify m_pfnNotify;
  void* m_pContext;
  BOOL m_fPending;  // a change not yet told
  BOOL m_fQueued;   // a work item is queued or running: it tells what is pending
  BOOL m_fRunning;  // the host's function is running
  DWORD m_dwCalls;  // calls begun; the last is the one running
  // Manual-reset, set while the host's function is not running.
  HANDLE m_hIdle;
};
