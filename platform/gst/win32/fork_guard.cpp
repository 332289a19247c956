#include "fork_guard.h"

#include <pthread.h>

#include <vector>

namespace wp {
namespace {

struct Guard {
  std::mutex* lock;
  void (*inChild)();
  bool (*heldHere)();
  bool taken;  // by the fork under way: Prepare to InParent or InChild
};

struct Guards {
  std::mutex mutex;  // taken first, let go last
  std::vector<Guard> all;
};
// Never freed: a fork may come while the process exits.
Guards& All() {
  static auto* guards = new Guards;
  return *guards;
}

void Prepare() {
  Guards& g = All();
  g.mutex.lock();
  for (Guard& guard : g.all) {
    guard.taken = guard.lock && !(guard.heldHere && guard.heldHere());
    if (guard.taken) guard.lock->lock();
  }
}

void LetGo(Guards& g) {
  for (auto it = g.all.rbegin(); it != g.all.rend(); ++it)
    if (it->taken) it->lock->unlock();
  g.mutex.unlock();
}

void InParent() { LetGo(All()); }

void InChild() {
  Guards& g = All();
  for (const Guard& guard : g.all)
    if (guard.inChild) guard.inChild();
  LetGo(g);
}

}  // namespace

void GuardAcrossFork(std::mutex* lock, void (*inChild)(), bool (*heldHere)()) {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(Prepare, InParent, InChild); });
  Guards& g = All();
  std::lock_guard<std::mutex> hold(g.mutex);
  g.all.push_back(Guard{lock, inChild, heldHere, false});
}

}  // namespace wp
