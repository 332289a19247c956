/*
 * Creates the debug category on first call, in a static initialiser that C++ runs once across
 * threads.
 */
#include "log.h"

namespace wp {

GstDebugCategory* LogCategory() {
  static GstDebugCategory* category = [] {
    GstDebugCategory* made = nullptr;
    GST_DEBUG_CATEGORY_INIT(made, "windowplay", 0, "windowplay: media playback into a window");
    return made;
  }();
  return category;
}

}  // namespace wp
