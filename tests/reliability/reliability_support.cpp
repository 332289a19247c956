/*
 * Opens an X connection for the one move and waits for the server's reply, so a true result means
 * the window has already been configured.
 */
#include "reliability/reliability_support.h"

#include <xcb/xcb.h>

namespace wp::test {

bool MoveWindow(uint32_t window, int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool done = !xcb_connection_has_error(c);
  if (done) {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_void_cookie_t cookie = xcb_configure_window_checked(
        c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    done = error == nullptr;
    free(error);
  }
  // Reached on failure too, since xcb_connect returns an object to release even then.
  xcb_disconnect(c);
  return done;
}

}  // namespace wp::test
