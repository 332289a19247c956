/*
 * Opens an X connection and creates a grid of mapped windows on it, whose ids callers then fetch
 * by index. The windows belong to that connection, so the object must outlive their use.
 */
#include "host_windows.h"

#include <cstdlib>

// Also releases a connection that Create() left behind when it returned false.
HostWindows::~HostWindows() {
  if (connection_) xcb_disconnect(connection_);
}

bool HostWindows::Create(int count, int width, int height, int columns) {
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_)) return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return false;
  xcb_screen_t* screen = it.data;
  for (int i = 0; i < count; ++i) {
    uint32_t id = xcb_generate_id(connection_);
    // No window manager under the bench's display: the position is kept.
    const uint32_t values[] = {screen->black_pixel, 1u, XCB_EVENT_MASK_EXPOSURE};
    // Tiles fill row by row: with 640x360 windows in 3 columns, window 4 lands at 640,360.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen->root,
                      static_cast<int16_t>((i % columns) * width),
                      static_cast<int16_t>((i / columns) * height), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Requests are only queued here; the round trip after the loop sends them and waits for the
    // server.
    xcb_map_window(connection_, id);
    ids_.push_back(id);
  }
  // A round trip: the windows exist and are mapped before the library sees them.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return true;
}
