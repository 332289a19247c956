/*
 * Defines the log category under which the session pipeline's messages appear.
 */
#include "pipeline_log.h"

#include "log.h"

namespace wp {

WP_DEFINE_LOG_CATEGORY(PipelineLog, "windowplay-pipeline",
                       "windowplay: the GStreamer pipeline a session plays")

}  // namespace wp
