#include "support/x_clients.h"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace wp::test {

namespace {

// The resource-id bases of this process's clients, as the server read the
// process id off each one's socket; false when the server cannot tell.
bool ClientBasesOfThisProcess(xcb_connection_t* c, std::vector<uint32_t>* bases) {
  const xcb_res_client_id_spec_t all = {0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_res_query_client_ids_reply_t* reply =
      xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &all), nullptr);
  if (!reply) return false;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
       xcb_res_client_id_value_next(&it)) {
    const uint32_t* value = xcb_res_client_id_value_value(it.data);
    if (xcb_res_client_id_value_value_length(it.data) == 1 &&
        value[0] == static_cast<uint32_t>(getpid()))
      bases->push_back(it.data->spec.client);
  }
  free(reply);
  return true;
}

}  // namespace

int XClientsOfThisProcess(const char* display) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return -1;
  }
  std::vector<uint32_t> bases;
  const int count = ClientBasesOfThisProcess(c, &bases) ? static_cast<int>(bases.size()) - 1 : -1;
  xcb_disconnect(c);  // the -1 above: this connection
  return count;
}

std::vector<uint32_t> MadeByThisProcess(xcb_connection_t* connection,
                                        const std::vector<uint32_t>& windows) {
  std::vector<uint32_t> bases;
  if (!ClientBasesOfThisProcess(connection, &bases)) return windows;
  const uint32_t mask = xcb_get_setup(connection)->resource_id_mask;
  std::vector<uint32_t> mine;
  for (uint32_t window : windows)
    for (uint32_t base : bases)
      if ((window & ~mask) == base) {
        mine.push_back(window);
        break;
      }
  return mine;
}

}  // namespace wp::test
