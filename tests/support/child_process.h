// Programs a test runs beside itself: a compositor, its screenshooter, a host.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wp::test {

// Starts argv[0] (looked up on PATH) with the test's environment and
// `environment`'s NAME=value entries over it, in `cwd` ("": the test's),
// stdin from /dev/null and stdout and stderr appended to `log`. 0 when it
// could not be started.
pid_t SpawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::string& cwd,
                   const std::string& log);

}  // namespace wp::test
