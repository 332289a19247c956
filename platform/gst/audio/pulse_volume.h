// The volume of a sound output's stream on a PulseAudio server, as the
// server's own mixer applies it: the stream's sink input, found by its name
// among this process's streams. The simple API that plays the sound has no
// volume of its own.
#pragma once

namespace wp {

// Sets the volume of this process's stream named `stream` on `server` to
// `level`, a factor on the amplitude (0.0 to 1.0); false when the server,
// or the stream on it, cannot be reached within a second.
bool SetStreamVolume(const char* server, const char* stream, double level);

}  // namespace wp
