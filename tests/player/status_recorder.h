// A host's status callback for tests: each call's getStatus kept in order,
// with the thread it ran on, and waiting for the call that reports a given
// status. A test waits for the callback's own record, never for a state it
// polls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "windowplay.h"

namespace wp::test {

inline windowplay_status ReadStatus(CPlayer* player) {
  windowplay_status status = {};
  status.size = sizeof status;
  EXPECT_EQ(getStatus(player, &status), S_OK);
  return status;
}

inline const char* CauseName(int cause) {
  switch (cause) {
    case WINDOWPLAY_CAUSE_NONE: return "NONE";
    case WINDOWPLAY_CAUSE_REQUEST: return "REQUEST";
    case WINDOWPLAY_CAUSE_STARTED: return "STARTED";
    case WINDOWPLAY_CAUSE_ENDED: return "ENDED";
    case WINDOWPLAY_CAUSE_FAILED: return "FAILED";
    default: return "?";
  }
}

inline std::string Describe(const windowplay_status& s) {
  char text[160];
  std::snprintf(text, sizeof text, "state %d %s error 0x%08X caps %u streams %u at %.3f s",
                static_cast<int>(s.state), CauseName(s.cause), static_cast<unsigned>(s.error),
                static_cast<unsigned>(s.capabilities), static_cast<unsigned>(s.streams),
                static_cast<double>(s.position) / 1e7);
  return text;
}

class StatusRecorder {
 public:
  struct Call {
    windowplay_status status;
    std::thread::id thread;
  };
  // What a call does after recording, on the callback's thread.
  using Action = std::function<void(CPlayer*, const windowplay_status&)>;

  StatusRecorder() = default;
  StatusRecorder(const StatusRecorder&) = delete;
  StatusRecorder& operator=(const StatusRecorder&) = delete;

  void OnCall(Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
  }
  HRESULT Attach(CPlayer* player) { return setStatusCallback(player, &Notify, this); }

  // Waits for a call, at or after `from`, whose status matches; its index,
  // or -1 once `timeout` has passed.
  int WaitFor(const std::function<bool(const windowplay_status&)>& match, size_t from = 0,
              std::chrono::milliseconds timeout = kPlatformBound) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t next = from;
    int found = -1;
    cond_.wait_for(lock, timeout, [&] {
      for (; next < calls_.size(); ++next) {
        if (match(calls_[next].status)) {
          found = static_cast<int>(next);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int WaitForState(int state, int cause, size_t from = 0,
                   std::chrono::milliseconds timeout = kPlatformBound) {
    return WaitFor([&](const windowplay_status& s) { return s.state == state && s.cause == cause; },
                   from, timeout);
  }
  // Waits until `count` calls have been made.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout = kPlatformBound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  windowplay_status At(size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.at(i).status;
  }
  // Calls that began while another of this recorder's was still running.
  int Overlaps() const { return overlaps_; }
  // The calls, one a line, for a failure's message.
  std::string Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string log;
    for (const Call& c : calls_) log += "  " + Describe(c.status) + "\n";
    return log;
  }

 private:
  static void WINDOWPLAY_CALL Notify(CPlayer* player, void* context) {
    auto* self = static_cast<StatusRecorder*>(context);
    if (self->running_.fetch_add(1) != 0) self->overlaps_++;
    windowplay_status status = ReadStatus(player);
    Action action;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->calls_.push_back({status, std::this_thread::get_id()});
      action = self->action_;
    }
    self->cond_.notify_all();
    if (action) action(player, status);
    self->running_--;
  }

  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Call> calls_;
  Action action_;
  std::atomic<int> running_{0};
  std::atomic<int> overlaps_{0};
};

}  // namespace wp::test
