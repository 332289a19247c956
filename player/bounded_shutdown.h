// Shutting down a session that did not answer its close, within a bound.
#pragma once

#include "mfplatform.h"

// Shuts down pSource, then pSession (either may be null), on a thread of
// the platform's work queue, and waits for that at most dwTimeoutMs. A
// session that never answered its close may be wedged inside its pipeline
// (a renderer deadlocked on its own threads), and then its Shutdown never
// returns either: the caller is not held with it. S_OK once both are shut
// down; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the bound passed first, and
// the shutdown is left to finish on its own, holding its own references.
HRESULT ShutdownWithin(IMFMediaSource* pSource, IMFMediaSession* pSession, DWORD dwTimeoutMs);
