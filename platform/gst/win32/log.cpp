#include "log.h"

namespace wp {

GstDebugCategory* MakeLogCategory(const char* name, const char* description) {
  GstDebugCategory* made = nullptr;
  GST_DEBUG_CATEGORY_INIT(made, name, 0, description);
  return made;
}

WP_DEFINE_LOG_CATEGORY(LogCategory, "windowplay", "windowplay: media playback into a window")

}  // namespace wp
