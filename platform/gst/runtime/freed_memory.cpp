#include "freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace wp {
namespace {

// Pipelines that go together (a host closing its players) are given back
// with one trim: each trim walks every arena.
constexpr std::chrono::milliseconds kTrimInterval{250};

std::atomic<int64_t> g_lastTrimMs{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void GiveBackFreedMemory() {
  const int64_t now = NowMs();
  int64_t last = g_lastTrimMs.load();
  if (now - last < kTrimInterval.count()) return;
  if (!g_lastTrimMs.compare_exchange_strong(last, now)) return;  // another thread trims
  malloc_trim(0);
}

}  // namespace wp
