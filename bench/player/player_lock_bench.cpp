// What the player's state lock costs: each thread takes and gives back a
// lock of its own, as a host does that polls several players from several
// threads. Independent players must not contend.
//   player_lock_bench [PAIRS_PER_THREAD]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "state_lock.h"

namespace {

// Nanoseconds per Enter/Leave pair, the median over the threads.
double NsPerPair(int threads, long pairs) {
  std::vector<std::unique_ptr<CStateLock>> locks;
  for (int i = 0; i < threads; ++i) locks.push_back(std::make_unique<CStateLock>());
  std::vector<double> ns(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      CStateLock& lock = *locks[i];
      const auto start = std::chrono::steady_clock::now();
      for (long n = 0; n < pairs; ++n) {
        CAutoLock hold(lock);
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      ns[i] = std::chrono::duration<double, std::nano>(elapsed).count() / pairs;
    });
  }
  for (auto& worker : workers) worker.join();
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long pairs = argc > 1 ? std::atol(argv[1]) : 2000000;
  for (int threads : {1, 4, 16}) {
    std::printf("%2d thread%s, each its own lock: %8.1f ns per lock and unlock\n", threads,
                threads == 1 ? " " : "s", NsPerPair(threads, pairs));
  }
  return 0;
}
