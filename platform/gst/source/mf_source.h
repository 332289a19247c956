// The platform functions source/ defines, with those below it.
#pragma once

#include "mf_runtime.h"

// Media types.
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);

// Sources.
HRESULT MFCreateSourceResolver(IMFSourceResolver** ppISourceResolver);
