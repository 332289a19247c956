/*
 * Defines SourceLog() once, so that including files share one debug category.
 */
#include "source_log.h"

#include "log.h"

namespace wp {

WP_DEFINE_LOG_CATEGORY(SourceLog, "windowplay-source",
                       "windowplay: media sources, their probe and their length")

}  // namespace wp
