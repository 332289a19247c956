// Small helpers shared by the player and its topology functions.
#pragma once

#include "mfplatform.h"

// Releases an interface pointer if it is set and leaves it null.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = NULL;
  }
}

// The calling thread's last Win32 error as a failure; never a success, even
// when a failed call left no error number behind.
inline HRESULT HResultFromLastError() {
  DWORD dwError = GetLastError();
  return dwError != 0 ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
}

// Invariant checks of diagnostic builds. They report the failed expression
// as debug output (a debugger's on Windows, the library's debug category on
// Linux) and carry on: a check never changes what the player does.
#define PLAYER_STRINGIFY(x) #x
#define PLAYER_LINE(x) PLAYER_STRINGIFY(x)
#ifdef NDEBUG
#define PLAYER_ASSERT(expr) ((void)0)
#else
#define PLAYER_ASSERT(expr) \
  ((expr) ? (void)0         \
          : OutputDebugStringA(__FILE__ ":" PLAYER_LINE(__LINE__) ": assertion failed: " #expr "\n"))
#endif
