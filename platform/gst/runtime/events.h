// Media events and the event queue that event generators are built on.
#pragma once

#include "comptr.h"
#include "mf_runtime.h"

namespace wp {

HRESULT CreateMediaEvent(MediaEventType type, HRESULT status, const PROPVARIANT* value,
                         ComPtr<IMFMediaEvent>* out);
// An event whose value is an object (VT_UNKNOWN), or empty for a null object.
HRESULT CreateMediaEventWithObject(MediaEventType type, HRESULT status, IUnknown* object,
                                   ComPtr<IMFMediaEvent>* out);

}  // namespace wp
