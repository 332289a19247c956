// What a child made by fork() renews before its first player: the threads
// that GLib and GStreamer keep for the process are its parent's.
#pragma once

namespace wp {

// GLib's thread pools count the parent's idle threads as waiting for work
// (for half a second in a pool's own queue after its last task, for up to
// 15 s in the pools' shared queue of unused threads), so a task pushed in
// the child would wait for them for ever: a pipeline's streaming threads
// would never start (they run on the library's own pool, made anew here).
// GStreamer's system clock has a thread for asynchronous waits, which the
// child does not have either. The child's GStreamer is up.
//
// What stays the parent's: GStreamer's pool for the state changes a bin
// completes on a thread of its own. A child forked within half a second of
// such a change in the parent (a seek while playing) may find its own first
// such change not completed.
void RenewThreadsAfterFork();

}  // namespace wp
