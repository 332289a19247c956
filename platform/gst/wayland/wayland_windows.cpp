#include "wayland_windows.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace wp {
namespace {

// X11 resource ids have their three top bits clear: ours have them set.
constexpr uintptr_t kTag = 0xE0000000u;
constexpr uintptr_t kMaxHandles = 0x1FFFFFFFu;

struct Windows {
  std::mutex mutex;
  // Looked up by index (handle - kTag - 1). A pair registered again gets
  // its handle back: a host opening into the same surface over and over
  // adds nothing.
  std::vector<std::pair<wl_display*, wl_surface*>> pairs;
};

Windows& Registry() {
  static auto* windows = new Windows();  // never destroyed: players outlive statics
  return *windows;
}

}  // namespace

HWND WaylandWindowHandle(wl_display* display, wl_surface* surface) {
  if (!display || !surface) return nullptr;
  Windows& windows = Registry();
  std::lock_guard<std::mutex> lock(windows.mutex);
  size_t index = 0;
  while (index < windows.pairs.size() && windows.pairs[index] != std::make_pair(display, surface))
    ++index;
  if (index == windows.pairs.size()) {
    if (index >= kMaxHandles) return nullptr;
    try {
      windows.pairs.emplace_back(display, surface);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return reinterpret_cast<HWND>(kTag + index + 1);
}

bool FindWaylandWindow(HWND window, wl_display** display, wl_surface** surface) {
  const auto value = reinterpret_cast<uintptr_t>(window);
  if (value <= kTag || value > kTag + kMaxHandles) return false;
  Windows& windows = Registry();
  std::lock_guard<std::mutex> lock(windows.mutex);
  const size_t index = value - kTag - 1;
  if (index >= windows.pairs.size()) return false;
  *display = windows.pairs[index].first;
  *surface = windows.pairs[index].second;
  return true;
}

}  // namespace wp
