#include "session_log.h"

#include "log.h"

namespace wp {

GstDebugCategory* SessionLog() {
  static GstDebugCategory* category =
      MakeLogCategory("windowplay-session", "windowplay: the media session and its topologies");
  return category;
}

}  // namespace wp
