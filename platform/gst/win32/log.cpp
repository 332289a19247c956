/*
 * Maps a source path to its parent folder's name, and that name to one debug category, created on
 * first request and shared by later callers.
 */
#include "log.h"

#include <map>
#include <mutex>
#include <string>

namespace wp {
namespace {

// "video" for ".../platform/gst/video/video_presenter.cpp".
std::string FolderOf(const char* file) {
  const std::string path(file ? file : "");
  const size_t name = path.find_last_of('/');
  // With the only slash at 0, name - 1 below would be -1, so "/a.cpp" stops here.
  if (name == std::string::npos || name == 0) return "platform";
  const size_t folder = path.find_last_of('/', name - 1);
  return path.substr(folder == std::string::npos ? 0 : folder + 1,
                     name - (folder == std::string::npos ? 0 : folder + 1));
}

}  // namespace

GstDebugCategory* LayerLogCategory(const char* file) {
  static std::mutex mutex;
  static std::map<std::string, GstDebugCategory*> categories;
  const std::string layer = FolderOf(file);
  std::lock_guard<std::mutex> lock(mutex);
  // A reference into the map: a new layer starts null, and the macro's assignment below fills the
  // stored entry.
  GstDebugCategory*& category = categories[layer];
  if (!category) {
    const std::string name = "windowplay-" + layer;
    const std::string description = "windowplay's " + layer + " layer";
    // GStreamer keeps the name and description it is given.
    GST_DEBUG_CATEGORY_INIT(category, g_intern_string(name.c_str()), 0,
                            g_intern_string(description.c_str()));
  }
  return category;
}

}  // namespace wp
