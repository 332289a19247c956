/*
 * Opens a short-lived connection, asks the X-Resource extension for the clients' process ids and
 * counts those equal to getpid().
 */
#include "support/x_clients.h"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace wp::test {

int XClientsOfThisProcess(const char* display) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return -1;
  }
  // Every client, each with the process id the server read off its socket.
  const xcb_res_client_id_spec_t all = {0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_res_query_client_ids_reply_t* reply =
      xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &all), nullptr);
  // Stays -1 when no reply comes, which keeps "cannot tell" apart from a count of 0.
  int count = -1;
  if (reply) {
    count = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it)) {
      const uint32_t* value = xcb_res_client_id_value_value(it.data);
      // The length is tested first, so value[0] is read only when the entry holds exactly one
      // 32-bit value.
      if (xcb_res_client_id_value_value_length(it.data) == 1 &&
          value[0] == static_cast<uint32_t>(getpid()))
        ++count;
    }
    --count;  // this connection
    free(reply);
  }
  xcb_disconnect(c);
  return count;
}

}  // namespace wp::test
