// The platform functions com/ defines.
#pragma once

#include "interfaces.h"

// Attributes.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
