/*
 * Gives CLOCK_MONOTONIC in nanoseconds, so times here subtract directly from the children's marks.
 */
#pragma once

#include <time.h>

#include <cstdint>

namespace bench {

constexpr int64_t kMsNs = 1000000;

inline int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace bench
