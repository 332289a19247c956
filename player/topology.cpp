// Media source resolution and playback topology construction.
#include "topology.h"

#include "com_helpers.h"
#include "picture_rotation.h"

// Blocks the calling thread until the resolver has opened the URL or failed. The resolver hands
// back a plain IUnknown, so the object is asked for IMFMediaSource; that query gives the caller
// its own reference, and the local one is dropped below.
HRESULT ResolveMediaSource(const wchar_t* url, IMFMediaSource** source) {
  MF_OBJECT_TYPE ObjectType = MF_OBJECT_INVALID;
  IMFSourceResolver* pSourceResolver = NULL;
  IUnknown* pSource = NULL;

  HRESULT hr = MFCreateSourceResolver(&pSourceResolver);
  if (SUCCEEDED(hr)) {
    // Synchronous, with no property store.
    hr = pSourceResolver->CreateObjectFromURL(url, MF_RESOLUTION_MEDIASOURCE, NULL, &ObjectType,
                                              &pSource);
  }
  if (SUCCEEDED(hr)) {
    hr = pSource->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
  }

  ReleaseAndClear(pSourceResolver);
  ReleaseAndClear(pSource);
  return hr;
}

// A presentation with no streams, or none selected, gives S_OK with both flags FALSE. If a call
// fails partway, the flags keep what the earlier streams set, so they count only on success.
HRESULT GetSelectedStreamKinds(IMFPresentationDescriptor* pd, BOOL* pfAudio, BOOL* pfVideo) {
  DWORD cSourceStreams = 0;
  *pfAudio = FALSE;
  *pfVideo = FALSE;

  HRESULT hr = pd->GetStreamDescriptorCount(&cSourceStreams);
  for (DWORD i = 0; i < cSourceStreams && SUCCEEDED(hr); i++) {
    BOOL fSelected = FALSE;
    IMFStreamDescriptor* pSD = NULL;
    IMFMediaTypeHandler* pHandler = NULL;
    GUID guidMajorType = GUID_NULL;
    hr = pd->GetStreamDescriptorByIndex(i, &fSelected, &pSD);
    if (SUCCEEDED(hr) && fSelected) {
      hr = pSD->GetMediaTypeHandler(&pHandler);
      if (SUCCEEDED(hr)) {
        hr = pHandler->GetMajorType(&guidMajorType);
      }
    }
    // Flags only ever go from FALSE to TRUE here, so stream order does not matter: selected audio
    // beside deselected video ends as TRUE and FALSE.
    if (SUCCEEDED(hr) && fSelected) {
      *pfAudio = *pfAudio || guidMajorType == MFMediaType_Audio;
      *pfVideo = *pfVideo || guidMajorType == MFMediaType_Video;
    }
    ReleaseAndClear(pHandler);
    ReleaseAndClear(pSD);
  }
  return hr;
}

// The branch loop shared by both builders; the topology is returned only
// when every branch was added.
static HRESULT BuildBranches(IMFTopology* pTopology, IMFMediaSource* source,
                             IMFPresentationDescriptor* pd, DWORD cSourceStreams,
                             HWND videoWindow, IMFTopology** topology) {
  HRESULT hr = S_OK;
  // Stops at the first branch that fails. The nodes added by then stay in pTopology, which the
  // calling builder releases, so a half-built topology never gets out. Deselected streams succeed
  // without adding a node, so with nothing selected the result is an empty topology and S_OK.
  for (DWORD i = 0; i < cSourceStreams && SUCCEEDED(hr); i++) {
    hr = AddStreamBranch(pTopology, source, pd, i, videoWindow);
  }
  if (SUCCEEDED(hr)) {
    *topology = pTopology;
    (*topology)->AddRef();
  }
  return hr;
}

HRESULT BuildPlaybackTopology(IMFMediaSource* source, IMFPresentationDescriptor* pd,
                              HWND videoWindow, IMFTopology** topology) {
  IMFTopology* pTopology = NULL;
  DWORD cSourceStreams = 0;

  HRESULT hr = MFCreateTopology(&pTopology);
  if (SUCCEEDED(hr)) {
    hr = pd->GetStreamDescriptorCount(&cSourceStreams);
  }
  if (SUCCEEDED(hr)) {
    hr = BuildBranches(pTopology, source, pd, cSourceStreams, videoWindow, topology);
  }

  // BuildBranches took a separate reference for the caller, so this drops only the local one;
  // after a failure it is the last one held here.
  ReleaseAndClear(pTopology);
  return hr;
}

// The selection is changed in pd itself and stays so after the return: with three streams and
// excluded = 1, streams 0 and 2 are left selected, and GetSelectedStreamKinds then reports on
// those two.
HRESULT BuildTopologyExcludingStream(IMFMediaSource* source, IMFPresentationDescriptor* pd,
                                     HWND videoWindow, IMFTopology** topology, DWORD excluded) {
  IMFTopology* pTopology = NULL;
  DWORD cSourceStreams = 0;

  HRESULT hr = MFCreateTopology(&pTopology);
  if (SUCCEEDED(hr)) {
    hr = pd->GetStreamDescriptorCount(&cSourceStreams);
  }
  if (SUCCEEDED(hr)) {
    // Whatever was selected before, exactly one stream is left out.
    for (DWORD i = 0; i < cSourceStreams; i++) {
      (void)pd->SelectStream(i);
    }
    // Has to follow the loop, which would select the stream again. An index past the last stream
    // fails here: no topology is built, though pd keeps its new selection.
    hr = pd->DeselectStream(excluded);
  }
  if (SUCCEEDED(hr)) {
    hr = BuildBranches(pTopology, source, pd, cSourceStreams, videoWindow, topology);
  }

  ReleaseAndClear(pTopology);
  return hr;
}

void PreferNV12(IMFStreamDescriptor* sd) {
  IMFMediaTypeHandler* pHandler = NULL;
  IMFMediaType* pType = NULL;
  GUID guidMajorType = GUID_NULL;
  DWORD cTypes = 0;

  HRESULT hr = sd->GetMediaTypeHandler(&pHandler);
  if (SUCCEEDED(hr)) {
    hr = pHandler->GetMajorType(&guidMajorType);
  }
  // For any other major type cTypes stays 0, so the loop below does not run.
  if (SUCCEEDED(hr) && guidMajorType == MFMediaType_Video) {
    hr = pHandler->GetMediaTypeCount(&cTypes);
  }
  for (DWORD i = 0; SUCCEEDED(hr) && i < cTypes; i++) {
    GUID guidSubtype = GUID_NULL;
    hr = pHandler->GetMediaTypeByIndex(i, &pType);
    if (SUCCEEDED(hr) && SUCCEEDED(pType->GetGUID(MF_MT_SUBTYPE, &guidSubtype)) &&
        guidSubtype == MFVideoFormat_NV12) {
      // A refusal leaves the stream's type as it was, which still plays
      // wherever the renderer takes it.
      (void)pHandler->SetCurrentMediaType(pType);
      // Ends the loop at the first NV12 type, whether or not the handler took it, while still
      // passing through the release below.
      cTypes = 0;
    }
    ReleaseAndClear(pType);
  }

  ReleaseAndClear(pHandler);
}

HRESULT AddStreamBranch(IMFTopology* topology, IMFMediaSource* source,
                        IMFPresentationDescriptor* pd, DWORD index, HWND videoWindow) {
  IMFStreamDescriptor* pSD = NULL;
  IMFActivate* pSinkActivate = NULL;
  IMFTopologyNode* pSourceNode = NULL;
  IMFTopologyNode* pRotationNode = NULL;
  IMFTopologyNode* pOutputNode = NULL;
  BOOL fSelected = FALSE;

  HRESULT hr = pd->GetStreamDescriptorByIndex(index, &fSelected, &pSD);
  if (SUCCEEDED(hr) && fSelected) {
    PreferNV12(pSD);
    // Made before any node, so a stream of a kind with no renderer fails before its branch touches
    // the topology.
    hr = CreateRendererActivate(pSD, videoWindow, &pSinkActivate);
    if (SUCCEEDED(hr)) {
      hr = AddSourceStreamNode(topology, source, pd, pSD, &pSourceNode);
    }
    if (SUCCEEDED(hr)) {
      hr = AddRendererNode(topology, pSinkActivate, 0, &pOutputNode);
    }
    if (SUCCEEDED(hr)) {
      // Success may leave pRotationNode null; the source is then wired straight to the renderer.
      hr = AddRotationNode(topology, pSD, &pRotationNode);
    }
    if (SUCCEEDED(hr) && pRotationNode) {
      // Source, then the processor that turns the picture, then the renderer.
      hr = pSourceNode->ConnectOutput(0, pRotationNode, 0);
      if (SUCCEEDED(hr)) {
        hr = pRotationNode->ConnectOutput(0, pOutputNode, 0);
      }
    } else if (SUCCEEDED(hr)) {
      hr = pSourceNode->ConnectOutput(0, pOutputNode, 0);
    }
  }

  // Runs on every path. The topology holds its own references to the nodes added to it.
  ReleaseAndClear(pSD);
  ReleaseAndClear(pSinkActivate);
  ReleaseAndClear(pSourceNode);
  ReleaseAndClear(pRotationNode);
  ReleaseAndClear(pOutputNode);
  return hr;
}

HRESULT CreateRendererActivate(IMFStreamDescriptor* sd, HWND videoWindow, IMFActivate** activate) {
  IMFMediaTypeHandler* pHandler = NULL;
  IMFActivate* pActivate = NULL;
  GUID guidMajorType = GUID_NULL;

  HRESULT hr = sd->GetMediaTypeHandler(&pHandler);
  if (SUCCEEDED(hr)) {
    hr = pHandler->GetMajorType(&guidMajorType);
  }
  if (SUCCEEDED(hr)) {
    if (guidMajorType == MFMediaType_Audio) {
      hr = MFCreateAudioRendererActivate(&pActivate);
    } else if (guidMajorType == MFMediaType_Video) {
      hr = MFCreateVideoRendererActivate(videoWindow, &pActivate);
    } else {
      // This failure travels up through AddStreamBranch and ends the whole build, so one selected
      // stream of another kind, such as subtitles, is enough to refuse the topology.
      // BuildTopologyExcludingStream can build without that stream.
      hr = E_FAIL;
    }
  }
  if (SUCCEEDED(hr)) {
    *activate = pActivate;
    (*activate)->AddRef();
  }

  ReleaseAndClear(pHandler);
  ReleaseAndClear(pActivate);
  return hr;
}

HRESULT AddSourceStreamNode(IMFTopology* topology, IMFMediaSource* source,
                            IMFPresentationDescriptor* pd, IMFStreamDescriptor* sd,
                            IMFTopologyNode** node) {
  IMFTopologyNode* pNode = NULL;

  HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &pNode);
  if (SUCCEEDED(hr)) {
    // The session finds the stream through these three attributes together: the source, its
    // presentation descriptor and the stream descriptor. They are set before the node joins the
    // topology.
    hr = pNode->SetUnknown(MF_TOPONODE_SOURCE, source);
  }
  if (SUCCEEDED(hr)) {
    hr = pNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd);
  }
  if (SUCCEEDED(hr)) {
    hr = pNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd);
  }
  if (SUCCEEDED(hr)) {
    hr = topology->AddNode(pNode);
  }
  if (SUCCEEDED(hr)) {
    *node = pNode;
    (*node)->AddRef();
  }

  ReleaseAndClear(pNode);
  return hr;
}

HRESULT AddRendererNode(IMFTopology* topology, IMFActivate* activate, DWORD streamId,
                        IMFTopologyNode** node) {
  IMFTopologyNode* pNode = NULL;

  HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &pNode);
  if (SUCCEEDED(hr)) {
    // The node carries the activation object, not a renderer; the session creates the renderer
    // from it when it resolves the topology.
    hr = pNode->SetObject(activate);
  }
  if (SUCCEEDED(hr)) {
    hr = pNode->SetUINT32(MF_TOPONODE_STREAMID, streamId);
  }
  if (SUCCEEDED(hr)) {
    // FALSE lets the session shut the renderer down once its node is no longer in use, instead of
    // leaving that to the application.
    hr = pNode->SetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, FALSE);
  }
  if (SUCCEEDED(hr)) {
    hr = topology->AddNode(pNode);
  }
  if (SUCCEEDED(hr)) {
    *node = pNode;
    (*node)->AddRef();
  }

  ReleaseAndClear(pNode);
  return hr;
}
