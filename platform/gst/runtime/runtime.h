// What the platform's own objects need from its runtime.
#pragma once

#include "mf_runtime.h"

namespace wp {

bool IsPlatformStarted();
long StartupCount();
// Queues a result made by MFCreateAsyncResult; its callback's Invoke runs on
// the standard work queue, or on the one for long functions.
HRESULT PostResult(IMFAsyncResult* result, DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD);

}  // namespace wp
