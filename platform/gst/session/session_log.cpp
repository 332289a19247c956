/*
 * Defines the debug category that SessionLog(), declared in session_log.h, hands out.
 */
#include "session_log.h"

#include "log.h"

namespace wp {

WP_DEFINE_LOG_CATEGORY(SessionLog, "windowplay-session",
                       "windowplay: the media session and its topologies")

}  // namespace wp
