// Test-only fault injection for the platform. The shared library never
// exports these, and nothing outside a test process can switch them on.
#pragma once

#include <vector>

#include "mfplatform.h"

namespace wp::faults {

enum class Op {
  Startup,        // MFStartup
  CreateEvent,    // CreateEventW: returns null with the Win32 error of the HRESULT's low word
  CreateSession,  // MFCreateMediaSession
  Resolve,        // IMFSourceResolver::CreateObjectFromURL
  SetTopology,    // IMFMediaSession::SetTopology
  kCount
};

// The next `times` calls of `op` fail with `hr` (times < 0: every call).
void Fail(Op op, HRESULT hr, int times = 1);

// Sessions reject these stream indices of the presentation with
// MF_E_INVALIDMEDIATYPE when a topology that includes them is set.
void RejectStreams(const std::vector<DWORD>& indices);

// Sessions accept Close() but never answer it with MESessionClosed.
void SetCloseNeverAnswers(bool on);

// Clears every fault.
void Reset();

// Queues an event on a session of this platform as if the session had posted it.
HRESULT PostSessionEvent(IMFMediaSession* session, MediaEventType type, HRESULT status,
                         const PROPVARIANT* value);

// ---- For the platform's own code ----
// S_OK, or the failure armed for `op` (consuming one use).
HRESULT Check(Op op);
bool IsStreamRejected(DWORD index);
bool CloseNeverAnswers();

}  // namespace wp::faults
