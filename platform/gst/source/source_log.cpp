#include "source_log.h"

namespace wp {

GstDebugCategory* SourceLog() {
  static GstDebugCategory* category = [] {
    GstDebugCategory* made = nullptr;
    GST_DEBUG_CATEGORY_INIT(made, "windowplay-source", 0,
                            "windowplay: media sources, their probe and their length");
    return made;
  }();
  return category;
}

}  // namespace wp
