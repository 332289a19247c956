// What the platform's own objects need from its runtime.
#pragma once

#include "mfplatform.h"

namespace wp {

bool IsPlatformStarted();
long StartupCount();
// Queues a result made by MFCreateAsyncResult; its callback's Invoke runs on the work queue.
HRESULT PostResult(IMFAsyncResult* result);

}  // namespace wp
