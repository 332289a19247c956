// fork(): the child has only the thread that called it. A lock that another
// thread held at that moment stays held in the child for ever, and what a
// module keeps about its threads describes threads the child does not have.
// Each module names its locks here, and what its child must forget.
#pragma once

#include <mutex>

namespace wp {

// `lock` is taken before every fork() and let go after it, in the parent
// and in the child; then, in the child alone (one thread, every guarded
// lock held by it), `inChild` runs. Guards are kept for the life of the
// process. Locks guarded here must never be held while waiting for another.
// A lock that may be held across a fork by the very thread that forks
// (GStreamer's start-up spawns its plugin scanner) names `heldHere`, true on
// that thread while it holds it: that fork leaves it as it is, held, in the
// parent and the child, rather than wait for it for ever.
void GuardAcrossFork(std::mutex* lock, void (*inChild)() = nullptr,
                     bool (*heldHere)() = nullptr);

}  // namespace wp
