/*
 * Polls on the calling thread; the two counting helpers capture the last value they read, so a
 * timeout still returns what was left.
 */
#include "support/wait.h"

#include <thread>

#include "comobject.h"

namespace wp::test {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// `ours` must not exceed the references really held: the subtraction is unsigned and would wrap,
// so the wait could not end at 0.
ULONG ReferencesBeyond(IUnknown* object, ULONG ours) {
  // AddRef answers the count with our probe's reference in it.
  auto others = [&] {
    ULONG count = object->AddRef();
    object->Release();
    return count - 1 - ours;
  };
  ULONG left = 0;
  WaitUntil([&] { return (left = others()) == 0; }, kPlatformBound);
  return left;
}

long LiveObjectsSettled(long expected) {
  long now = 0;
  WaitUntil([&] { return (now = LiveObjectCount()) == expected; }, kPlatformBound);
  return now;
}

}  // namespace wp::test
