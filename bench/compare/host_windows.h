// The bench host's own windows: what a host application would hand the
// library. Black, mapped, tiled from the screen's top-left corner.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

class HostWindows {
 public:
  ~HostWindows();
  // `count` windows of width x height, `columns` to a row. False when the
  // display cannot be reached.
  bool Create(int count, int width, int height, int columns);
  uint32_t id(int i) const { return ids_[i]; }

 private:
  xcb_connection_t* connection_ = nullptr;
  std::vector<uint32_t> ids_;
};
