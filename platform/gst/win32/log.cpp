#include "log.h"

namespace wp {

GstDebugCategory* MakeLogCategory(const char* name, const char* description) {
  GstDebugCategory* made = nullptr;
  GST_DEBUG_CATEGORY_INIT(made, name, 0, description);
  return made;
}

GstDebugCategory* LogCategory() {
  static GstDebugCategory* category =
      MakeLogCategory("windowplay", "windowplay: media playback into a window");
  return category;
}

}  // namespace wp
