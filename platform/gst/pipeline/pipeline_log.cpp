#include "pipeline_log.h"

#include "log.h"

namespace wp {

GstDebugCategory* PipelineLog() {
  static GstDebugCategory* category =
      MakeLogCategory("windowplay-pipeline", "windowplay: the GStreamer pipeline a session plays");
  return category;
}

}  // namespace wp
