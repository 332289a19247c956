// The platform functions session/ defines, with those below it.
#pragma once

#include "mf_source.h"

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
