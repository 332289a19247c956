// The places where a test can make the platform fail or wait. The shipped
// library links inert definitions (no_faults.cpp): nothing outside a test
// program can switch them on. Test programs link the switches instead
// (testing/faults.h).
//
// The lowest layer: every other calls in, so it names no type of theirs.
// A result is an HRESULT and a stream index a DWORD (the same integer
// types, which win32/wintypes.h defines above it); a pipeline is only
// passed through.
#pragma once

#include <cstdint>

typedef struct _GstElement GstElement;

namespace wp::faults {

enum class Op {
  Startup,        // MFStartup
  CreateEvent,    // CreateEventW: returns null with the Win32 error of the HRESULT's low word
  CreateSession,  // MFCreateMediaSession
  Resolve,        // IMFSourceResolver::CreateObjectFromURL
  SetTopology,    // IMFMediaSession::SetTopology
  CloseSession,   // IMFMediaSession::Close
  CreateInstance, // CoCreateInstance
  kCount
};

// Places where the platform's own threads (or a call into it) can be held,
// so that a test sees what happens while the platform is slow there.
enum class Gate {
  SetTopologyReturn,   // IMFMediaSession::SetTopology, after the topology is queued
  TopologyResolution,  // the session's thread, before it resolves a topology
  TransportReturn,     // IMFMediaSession::Start, Pause and Stop, after the request is queued
  SessionShutdown,     // IMFMediaSession::Shutdown, before it shuts anything down
  EndAnnounced,        // the session's thread, once it has posted MEEndOfPresentation
  SoundOutputFirstBuffer,  // a sound output's first buffer, before the output takes it
  kCount
};

// 0 (S_OK), or the failure armed for `op` (consuming one use).
std::int32_t Check(Op op);
bool IsStreamRejected(std::uint32_t index);
bool CloseNeverAnswers();
// Waits while `gate` is held.
void Pass(Gate gate);
// Called when a pipeline has been asked to pause. When armed, waits for the
// pause to complete, then leaves one of the pipeline's sinks as GStreamer 1.22 leaves one that a pause or a play
// raced with: holding its preroll, while its bin waits for it to complete
// a state change it will never complete.
void AfterPause(GstElement* pipeline);
// A GLib message raised on one of the library's threads, which went to its
// debug category (glib_messages.h).
void NoteGlibMessage(const char* domain, const char* message);

}  // namespace wp::faults
