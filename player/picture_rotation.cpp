/*
 * Reads the turn that a video stream's current type states and, if there is one, puts a video
 * processor set to that turn into the topology. AddRotationNode asks GetStreamRotation first, so
 * an upright stream costs no transform. The new node is added but not connected; linking it is
 * left to the caller.
 */
#include "picture_rotation.h"

#include "com_helpers.h"

UINT32 GetStreamRotation(IMFStreamDescriptor* sd) {
  IMFMediaTypeHandler* pHandler = NULL;
  IMFMediaType* pType = NULL;
  GUID guidMajorType = GUID_NULL;
  UINT32 uRotation = 0;

  HRESULT hr = sd->GetMediaTypeHandler(&pHandler);
  if (SUCCEEDED(hr)) {
    hr = pHandler->GetMajorType(&guidMajorType);
  }
  if (SUCCEEDED(hr) && guidMajorType == MFMediaType_Video) {
    hr = pHandler->GetCurrentMediaType(&pType);
  }
  // pType is still null here for a stream that is not video, because hr stays a success. A type
  // without the attribute means no turn and is not an error.
  if (SUCCEEDED(hr) && pType && FAILED(pType->GetUINT32(MF_MT_VIDEO_ROTATION, &uRotation))) {
    uRotation = 0;
  }

  ReleaseAndClear(pHandler);
  ReleaseAndClear(pType);
  // Anything but the four turns is no turn a processor makes.
  return uRotation % 90 == 0 && uRotation < 360 ? uRotation : 0;
}

// The video processor set to turn the picture uRotation degrees clockwise.
static HRESULT CreateTurningProcessor(UINT32 uRotation, IMFTransform** ppTransform) {
  IMFTransform* pTransform = NULL;
  IMFVideoProcessorControl2* pControl = NULL;

  HRESULT hr = CoCreateInstance(CLSID_VideoProcessorMFT, NULL, CLSCTX_INPROC_SERVER,
                                IID_IMFTransform, reinterpret_cast<void**>(&pTransform));
  if (SUCCEEDED(hr)) {
    hr = pTransform->QueryInterface(IID_IMFVideoProcessorControl2,
                                    reinterpret_cast<void**>(&pControl));
  }
  if (SUCCEEDED(hr)) {
    // Stated outright: the decoder's output type need not carry the turn.
    hr = pControl->SetRotationOverride(uRotation);
  }
  if (SUCCEEDED(hr)) {
    *ppTransform = pTransform;
    (*ppTransform)->AddRef();
  }

  ReleaseAndClear(pTransform);
  ReleaseAndClear(pControl);
  return hr;
}

HRESULT AddRotationNode(IMFTopology* topology, IMFStreamDescriptor* sd, IMFTopologyNode** node) {
  IMFTransform* pTransform = NULL;
  IMFTopologyNode* pNode = NULL;

  *node = NULL;
  const UINT32 uRotation = GetStreamRotation(sd);
  if (uRotation == 0) {
    return S_OK;
  }
  // This failure is not passed on, so the file still plays. Nothing needs releasing, as pTransform
  // is set only on success.
  if (FAILED(CreateTurningProcessor(uRotation, &pTransform))) {
    OutputDebugStringA("windowplay: no video processor turns the picture; shown as stored\n");
    return S_OK;
  }

  HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, &pNode);
  if (SUCCEEDED(hr)) {
    hr = pNode->SetObject(pTransform);
  }
  if (SUCCEEDED(hr)) {
    hr = topology->AddNode(pNode);
  }
  // Set only once the topology has the node; the caller gets its own reference and must release
  // it.
  if (SUCCEEDED(hr)) {
    *node = pNode;
    (*node)->AddRef();
  }

  ReleaseAndClear(pTransform);
  ReleaseAndClear(pNode);
  return hr;
}
