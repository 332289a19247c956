// Giving the memory a pipeline freed back to the system.
#pragma once

namespace wp {

// Once a pipeline has gone, returns the allocator's free pages to the
// system (malloc_trim), on the calling thread: about a millisecond, at most
// once in kTrimInterval however many pipelines go. A 1080p pipeline frees
// its buffers on as many threads as it streams on, into as many of glibc's
// arenas, which keep freed memory: a host that plays one file after
// another would otherwise keep the high-water mark of every arena.
void GiveBackFreedMemory();

}  // namespace wp
