// The lock that serialises the player's state between the caller's thread and
// the platform's event thread: a slim reader/writer lock, taken exclusively.
// It needs no kernel object, so it cannot fail to be made, and independent
// players never contend. It is held only for a few loads and stores, never
// across a platform call that could wait on the event thread.
#pragma once

#include "mfplatform.h"

class CStateLock {
 public:
  CStateLock() { InitializeSRWLock(&m_srw); }
  CStateLock(const CStateLock&) = delete;
  CStateLock& operator=(const CStateLock&) = delete;

  void Enter() { AcquireSRWLockExclusive(&m_srw); }
  void Leave() { ReleaseSRWLockExclusive(&m_srw); }

 private:
  SRWLOCK m_srw;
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
