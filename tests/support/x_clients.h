// How many clients of the X server belong to this process, as the server
// counts them (the X-Resource extension): what the library's connections
// cost a display shared with other programs.
#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace wp::test {

// This process's clients of `display` (null: $DISPLAY), not counting the
// connection that asks; -1 when the server cannot tell.
int XClientsOfThisProcess(const char* display = nullptr);

// Those of `windows` whose ids belong to one of this process's clients.
std::vector<uint32_t> MadeByThisProcess(xcb_connection_t* connection,
                                        const std::vector<uint32_t>& windows);

}  // namespace wp::test
