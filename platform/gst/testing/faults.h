// Test-only fault injection for the platform: the switches for the fault
// points in fault_points.h. Linked into test programs only; the shipped
// library links inert fault points instead.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fault_points.h"
#include "mfplatform.h"

namespace wp::faults {

// The next `times` calls of `op` fail with `hr` (times < 0: every call).
void Fail(Op op, HRESULT hr, int times = 1);

// Sessions reject these stream indices of the presentation with
// MF_E_INVALIDMEDIATYPE when a topology that includes them is set.
void RejectStreams(const std::vector<DWORD>& indices);

// The next pause, once complete, leaves a sink holding its preroll while
// its bin still waits for it to complete a state change.
void LeaveSinkChangeUnfinished();

// Sessions accept Close() but never answer it with MESessionClosed.
void SetCloseNeverAnswers(bool on);

// Holds everything that reaches `gate` until it is released (or until a
// bound of 30 s passes, so that a test that forgets cannot hang).
void Hold(Gate gate);
void Release(Gate gate);
// True once `threads` threads wait at the held `gate`; false after `bound`.
bool WaitUntilHeld(Gate gate, int threads, std::chrono::milliseconds bound);

// Clears every fault and releases every gate.
void Reset();

// The GLib messages raised on the library's threads since the last call,
// as "domain: message"; they went to its debug category, not to stderr.
std::vector<std::string> TakeGlibMessages();

// Queues an event on a session of this platform as if the session had posted it.
HRESULT PostSessionEvent(IMFMediaSession* session, MediaEventType type, HRESULT status,
                         const PROPVARIANT* value);

}  // namespace wp::faults
