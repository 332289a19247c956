// Whether an MP4 file is fragmented, as cameras and recorders write them: its
// movie box declares movie fragments (an 'mvex' box in 'moov'), and the
// samples come in fragments after it. Its demuxer counts the length as it
// reads the fragments, so the figure it gives depends on how far it got.
#pragma once

#include <string>

namespace wp {

// Reads the file's box headers (a few small reads); false for anything but a
// local file that says so.
bool IsFragmentedMp4(const std::string& uri);

}  // namespace wp
