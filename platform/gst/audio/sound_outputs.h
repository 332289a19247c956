// Where the sound goes: the outputs the audio renderer can play through, in
// the order it tries them.
#pragma once

#include <gst/gst.h>

namespace wp {

// The first output of the table in sound_outputs.cpp that opens (a
// reference of the caller's, non-floating), following the system clock;
// null when none does. Logs which it chose.
GstElement* OpenSoundOutput();

}  // namespace wp
