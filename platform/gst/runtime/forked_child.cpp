#include "forked_child.h"

#include <gst/gst.h>

#include "streaming_threads.h"

namespace wp {

void RenewThreadsAfterFork() {
  // GLib's shared queue of unused threads counts the parent's as waiting:
  // a limit below their count wakes as many (here it cancels them), and
  // at 0 no thread of the child ever waits there for a pool to need it.
  g_thread_pool_set_max_unused_threads(0);

  RenewStreamingThreads();

  // A fresh system clock for the pipelines to come. The parent's is kept:
  // freeing it would join its thread, which is not here.
  GstClock* parents = gst_system_clock_obtain();
  (void)parents;
  GstClock* fresh =
      GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "name", "GstSystemClock", nullptr));
  gst_object_ref_sink(fresh);
  gst_system_clock_set_default(fresh);
  gst_object_unref(fresh);
}

}  // namespace wp
