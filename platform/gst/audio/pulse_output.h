// A sound output on a PulseAudio server (or PipeWire's), for the audio
// renderer. pulsesink is not used: its time is libpulse's interpolated
// stream time, which can jump to a huge value right after a corked stream is
// uncorked (as every resume does) and keeps it. pulsesink then writes its
// samples that far ahead, waits for room on the server that never comes and
// holds its lock meanwhile: no sound, no end, and the next state change of
// the pipeline never returns. This output never corks, writes each block
// after the last, and its time is what it wrote less what the server still
// holds.
#pragma once

#include <gst/gst.h>

#include <string>

namespace wp {

// A new output (floating reference) for `server`, an address as libpulse
// takes it ("unix:/run/user/1000/pulse/native"). It reaches the server when
// it goes to READY, and fails that state change when the server cannot be
// reached; once prepared, a server that goes away is an error on the bus.
GstElement* CreatePulseOutput(const std::string& server);

}  // namespace wp
