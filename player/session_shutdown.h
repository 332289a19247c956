// Shutting down a closed session and its media source.
#pragma once

#include "mfplatform.h"

// Shuts down pSession, then pSource (either may be null), results ignored.
// The session first: until it is shut down it may still ask the source's
// streams for samples (its renderers ask after the close has been
// answered), and Wine's source, shut down under such a request, submits it
// to the work queue it has just released.
void ShutdownSessionAndSource(IMFMediaSession* pSession, IMFMediaSource* pSource);

// ShutdownSessionAndSource on a thread of the platform's work queue,
// waited for at most dwTimeoutMs. A session that never answered its close
// may be wedged inside its pipeline
// (a renderer deadlocked on its own threads), and then its Shutdown never
// returns either: the caller is not held with it. S_OK once both are shut
// down; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the bound passed first, and
// the shutdown is left to finish on its own, holding its own references.
HRESULT ShutdownWithin(IMFMediaSession* pSession, IMFMediaSource* pSource, DWORD dwTimeoutMs);
