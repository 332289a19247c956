#include "freed_memory.h"

#include <malloc.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "fork_guard.h"

namespace wp {
namespace {

// What the request waits for: the rest of a teardown (renderers shut down
// after their pipeline, frames handed back from other threads) frees its
// memory within this.
constexpr std::chrono::milliseconds kSettle{250};

struct Trimmer {
  std::mutex mutex;
  bool waiting = false;  // a thread will trim: later requests are its too
};

// A child made by fork() has no such thread.
void NoneWaitingInChild();

Trimmer& TheTrimmer() {
  static Trimmer* trimmer = [] {
    auto* made = new Trimmer;  // never freed: the thread may outlive static destruction
    GuardAcrossFork(&made->mutex, NoneWaitingInChild);
    return made;
  }();
  return *trimmer;
}

void NoneWaitingInChild() { TheTrimmer().waiting = false; }

}  // namespace

void GiveBackFreedMemory() {
  Trimmer& trimmer = TheTrimmer();
  {
    std::lock_guard<std::mutex> lock(trimmer.mutex);
    if (trimmer.waiting) return;
    trimmer.waiting = true;
  }
  try {
    std::thread([&trimmer] {
      std::this_thread::sleep_for(kSettle);
      {
        // What is freed from here on asks for a trim of its own.
        std::lock_guard<std::mutex> lock(trimmer.mutex);
        trimmer.waiting = false;
      }
      malloc_trim(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: nothing given back this time.
    std::lock_guard<std::mutex> lock(trimmer.mutex);
    trimmer.waiting = false;
  }
}

}  // namespace wp
