// The platform functions runtime/ defines, with those below it.
#pragma once

#include "mf_com.h"

// Start-up.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// Work queue and asynchronous results. Callbacks run on platform threads.
HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback,
                            IUnknown* punkState, IMFAsyncResult** ppAsyncResult);
HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState);
HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult);

// Events.
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                           const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
