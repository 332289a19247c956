// The lock that serialises the player's state between the caller's thread and
// the platform's event thread. It is built from an auto-reset kernel event,
// which both platforms provide. It is held only for a few loads and stores,
// never across a platform call that could wait on the event thread.
#pragma once

#include "com_helpers.h"

class CStateLock {
 public:
  CStateLock() : m_hEvent(NULL) {}
  ~CStateLock() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CStateLock(const CStateLock&) = delete;
  CStateLock& operator=(const CStateLock&) = delete;

  // Creates the event, signalled: the lock starts free.
  HRESULT Init() {
    m_hEvent = CreateEventW(NULL, FALSE, TRUE, NULL);
    return m_hEvent != NULL ? S_OK : HResultFromLastError();
  }
  void Enter() { WaitForSingleObject(m_hEvent, INFINITE); }
  void Leave() { SetEvent(m_hEvent); }

 private:
  HANDLE m_hEvent;
};

// Holds a CStateLock for the life of a block.
class CAutoLock {
 public:
  explicit CAutoLock(CStateLock& lock) : m_lock(lock) { m_lock.Enter(); }
  ~CAutoLock() { m_lock.Leave(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CStateLock& m_lock;
};
