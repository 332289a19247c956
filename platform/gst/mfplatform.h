// The media platform the player is written against, for builds without the
// Windows SDK: the Media Foundation subset the library uses, implemented over
// GStreamer. Names, signatures and values follow the SDK.
#pragma once

#include "interfaces.h"

// Start-up.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// Work queue and asynchronous results. Callbacks run on platform threads.
HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback,
                            IUnknown* punkState, IMFAsyncResult** ppAsyncResult);
HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState);
HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult);

// Attributes and events.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                           const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);

// Media types.
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);

// Sources.
HRESULT MFCreateSourceResolver(IMFSourceResolver** ppISourceResolver);

// Topologies and renderers.
HRESULT MFCreateTopology(IMFTopology** ppTopo);
HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType, IMFTopologyNode** ppNode);
HRESULT MFCreateAudioRendererActivate(IMFActivate** ppActivate);
HRESULT MFCreateVideoRendererActivate(HWND hwndVideo, IMFActivate** ppActivate);

// Session and services.
HRESULT MFCreateMediaSession(IMFAttributes* pConfiguration, IMFMediaSession** ppMediaSession);
HRESULT MFGetService(IUnknown* punkObject, REFGUID guidService, REFIID riid, LPVOID* ppvObject);

// COM's class factory, for the one class the platform makes this way: the
// video processor (CLSID_VideoProcessorMFT), which a topology places
// before the video renderer to turn its picture. Any other class is
// REGDB_E_CLASSNOTREG.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
