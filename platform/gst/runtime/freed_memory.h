// Giving the memory a pipeline freed back to the system.
#pragma once

namespace wp {

// Soon after a pipeline has gone (and its renderers' frames with it),
// returns the allocator's free pages to the system, on a thread of its own.
// A 1080p pipeline's frames (3 MiB each, dozens in its decoders' and
// converters' pools) are freed on as many threads, into as many of glibc's
// arenas; glibc keeps freed memory in each arena, above its mmap threshold
// too once it has risen past a frame's size, so a host that plays one file
// after another would otherwise keep the high-water mark of every arena.
// Requests that come while one waits are served by it.
void GiveBackFreedMemory();

}  // namespace wp
