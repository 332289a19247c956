// Topology construction: a media source from a path, and partial playback
// topologies (source-stream nodes wired to renderer nodes) from a
// presentation descriptor. The session adds decoders and converters itself.
#pragma once

#include "mfplatform.h"

// Resolves a path or URL synchronously into a media source.
HRESULT ResolveMediaSource(const wchar_t* url, IMFMediaSource** source);

// One renderer branch per selected stream of pd, in stream order.
HRESULT BuildPlaybackTopology(IMFMediaSource* source, IMFPresentationDescriptor* pd,
                              HWND videoWindow, IMFTopology** topology);

// Selects every stream of pd except `excluded`, then builds as above.
HRESULT BuildTopologyExcludingStream(IMFMediaSource* source, IMFPresentationDescriptor* pd,
                                     HWND videoWindow, IMFTopology** topology, DWORD excluded);

// Whether pd's selected streams, those a topology built from it plays,
// include sound and a picture.
HRESULT GetSelectedStreamKinds(IMFPresentationDescriptor* pd, BOOL* pfAudio, BOOL* pfVideo);

// Makes NV12 the current type of a video stream whose handler offers it.
// Sources that deliver decoded video (Wine's do) offer several formats, and
// NV12 is the one every video renderer takes; a source that offers only its
// compressed type, or a handler that cannot tell, is left as it is.
void PreferNV12(IMFStreamDescriptor* sd);

// Adds the branch of stream `index` if it is selected, its video type
// chosen by PreferNV12 first, and a video processor before the renderer
// when the stream's picture is stored turned (AddRotationNode); nothing
// otherwise.
HRESULT AddStreamBranch(IMFTopology* topology, IMFMediaSource* source,
                        IMFPresentationDescriptor* pd, DWORD index, HWND videoWindow);

// The audio renderer for an audio stream, the video renderer drawing into
// videoWindow for a video stream; E_FAIL for any other kind.
HRESULT CreateRendererActivate(IMFStreamDescriptor* sd, HWND videoWindow, IMFActivate** activate);

HRESULT AddSourceStreamNode(IMFTopology* topology, IMFMediaSource* source,
                            IMFPresentationDescriptor* pd, IMFStreamDescriptor* sd,
                            IMFTopologyNode** node);

HRESULT AddRendererNode(IMFTopology* topology, IMFActivate* activate, DWORD streamId,
                        IMFTopologyNode** node);
