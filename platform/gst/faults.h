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

// Places where the platform's own threads (or a call into it) can be held,
// so that a test sees what happens while the platform is slow there.
enum class Gate {
  SetTopologyReturn,   // IMFMediaSession::SetTopology, after the topology is queued
  TopologyResolution,  // the session's thread, before it resolves a topology
  kCount
};
// Holds everything that reaches `gate` until it is released (or until a
// bound of 30 s passes, so that a test that forgets cannot hang).
void Hold(Gate gate);
void Release(Gate gate);

// Clears every fault and releases every gate.
void Reset();

// Queues an event on a session of this platform as if the session had posted it.
HRESULT PostSessionEvent(IMFMediaSession* session, MediaEventType type, HRESULT status,
                         const PROPVARIANT* value);

// ---- For the platform's own code ----
// S_OK, or the failure armed for `op` (consuming one use).
HRESULT Check(Op op);
bool IsStreamRejected(DWORD index);
bool CloseNeverAnswers();
// Waits while `gate` is held.
void Pass(Gate gate);

}  // namespace wp::faults
