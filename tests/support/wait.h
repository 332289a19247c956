// Waiting in tests for what the platform's threads do: a condition, the
// references they still hold on an object, the platform objects they have
// yet to release. A test never reads such a count once and hopes the
// threads were done; it waits for them, up to a bound that only a hang
// exceeds.
#pragma once

#include <chrono>
#include <functional>

#include "mfplatform.h"

namespace wp::test {

// ASan's quarantine and TSan's shadow memory make RSS meaningless, and both
// run the suite several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bounds that only catch hangs are this many times longer in a sanitized
// build, where a loaded machine can run the suite several times slower.
constexpr int kSlowdown = kSanitized ? 10 : 1;

// The default bound for waiting on the platform.
constexpr std::chrono::milliseconds kPlatformBound = std::chrono::seconds(10) * kSlowdown;

// Polls `done` until it holds or `timeout` passes; true if it held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The references on `object` beyond the `ours` that the caller holds, once
// the platform's threads have let go of it: a work queue thread keeps the
// result it delivered (and so its callback) until after Invoke returns.
// Waits until no others are left or the bound passes, and returns how many
// there are then.
ULONG ReferencesBeyond(IUnknown* object, ULONG ours = 1);

// The count of live platform objects once it has come down to `expected`,
// or what it is when the bound passes.
long LiveObjectsSettled(long expected);

}  // namespace wp::test
