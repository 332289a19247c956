// How many clients of the X server belong to this process, as the server
// counts them (the X-Resource extension): what the library's connections
// cost a display shared with other programs.
#pragma once

namespace wp::test {

// This process's clients of `display` (null: $DISPLAY), not counting the
// connection that asks; -1 when the server cannot tell.
int XClientsOfThisProcess(const char* display = nullptr);

}  // namespace wp::test
