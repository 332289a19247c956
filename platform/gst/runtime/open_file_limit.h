// How close the process is to its limit on open descriptors (RLIMIT_NOFILE).
#pragma once

namespace wp {

// True when the process can open at least `count` more descriptors now.
// Other threads may take some meanwhile: a hint, checked before work that
// cannot fail cleanly once descriptors run out (GStreamer then warns on
// stderr and its buses have no descriptor to wait on).
bool CanOpenDescriptors(int count);

}  // namespace wp
