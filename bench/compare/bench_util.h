// What the bench programs print for the driver: one "wp KEY VALUE" line per
// fact, flushed at once so that the driver sees it while the program runs.
// Times are CLOCK_MONOTONIC nanoseconds, comparable across processes.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

static inline int64_t BenchNowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static inline void BenchMark(const char* name) {
  printf("wp mark.%s %lld\n", name, (long long)BenchNowNs());
  fflush(stdout);
}

static inline void BenchValue(const char* name, double value) {
  printf("wp %s %.6f\n", name, value);
  fflush(stdout);
}
