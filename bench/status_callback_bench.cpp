// How soon the host hears of a change: the time from a call that changes a
// player's status to the start of the status callback that reads the new
// state, over N changes (pauses and plays, one after another, each waited
// for in the callback before the next) of a clip playing in a window.
//
//   status_callback_bench [--changes N] [--clip FILE]
//
// Prints the median, the 99th percentile and the worst, from the call's
// start (what a host waits) and from its return (the callback may come
// before the call has returned: counted as 0), and the call's own time.
// cmake --build BUILD --target run_status_callback_bench runs it on a
// private Xvfb with no sound server.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "process_usage.h"

using namespace wp_bench;

namespace {

struct Heard {
  std::mutex mutex;
  std::condition_variable cond;
  long calls = 0;
  int state = -1;
  int cause = -1;
  Clock::time_point at;  // when the last call began
};

void WINDOWPLAY_CALL OnStatus(CPlayer* player, void* context) {
  const Clock::time_point at = Clock::now();
  windowplay_status status;
  std::memset(&status, 0, sizeof status);
  status.size = sizeof status;
  if (WINDOWPLAY_FAILED(getStatus(player, &status))) return;
  auto* heard = static_cast<Heard*>(context);
  {
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->calls++;
    heard->state = status.state;
    heard->cause = status.cause;
    heard->at = at;
  }
  heard->cond.notify_all();
}

// Waits for a call, begun after `since`, that read `state`; its start.
bool WaitFor(Heard& heard, int state, Clock::time_point since, Clock::time_point* at) {
  std::unique_lock<std::mutex> lock(heard.mutex);
  bool got = heard.cond.wait_for(lock, std::chrono::seconds(10), [&] {
    return heard.state == state && heard.at >= since;
  });
  *at = heard.at;
  return got;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double At(std::vector<double> v, double fraction) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(fraction * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 1000;
  std::string clip = WP_BENCH_CLIP;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--changes") && i + 1 < argc) {
      changes = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) {
      clip = argv[++i];
    } else {
      changes = 0;
    }
    if (changes < 1) {
      std::fprintf(stderr, "usage: %s [--changes N] [--clip FILE]\n", argv[0]);
      return 2;
    }
  }
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = OpenDisplay(&c);
  if (!screen) return 3;
  const uint32_t window = CreateWindow(c, screen, 0, 320, 240);

  Heard heard;
  CPlayer* player = nullptr;
  if (WINDOWPLAY_FAILED(letsplayfile(clip.c_str(),
                                     reinterpret_cast<windowplay_window>(uintptr_t{window}),
                                     &player)) ||
      WINDOWPLAY_FAILED(setStatusCallback(player, OnStatus, &heard))) {
    std::fprintf(stderr, "%s does not open\n", clip.c_str());
    return 1;
  }
  Clock::time_point at;
  if (!WaitFor(heard, WINDOWPLAY_STATE_PLAYING, Clock::time_point(), &at)) {
    std::fprintf(stderr, "%s does not play\n", clip.c_str());
    return 1;
  }

  std::vector<double> fromCall, fromReturn, call;
  int failures = 0;
  for (int i = 0; i < changes; ++i) {
    const bool pause = i % 2 == 0;
    const int want = pause ? WINDOWPLAY_STATE_PAUSED : WINDOWPLAY_STATE_PLAYING;
    const Clock::time_point start = Clock::now();
    const windowplay_result r = pause ? playbackPause(player) : playbackPlay(player);
    const Clock::time_point returned = Clock::now();
    if (WINDOWPLAY_FAILED(r)) {
      // The clip ended between two changes: played again, not counted.
      if (getstate(player) == WINDOWPLAY_STATE_STOPPED && pause) {
        playbackPlay(player);
        WaitFor(heard, WINDOWPLAY_STATE_PLAYING, returned, &at);
        --i;
        continue;
      }
      ++failures;
      continue;
    }
    if (!WaitFor(heard, want, start, &at)) {
      ++failures;
      continue;
    }
    fromCall.push_back(Ms(at - start));
    fromReturn.push_back(at > returned ? Ms(at - returned) : 0.0);
    call.push_back(Ms(returned - start));
  }
  playbackClose(player);

  std::printf("status callback, %d changes (pause, play) of %s in a 320x240 window, %ld calls\n\n",
              changes, clip.c_str(), heard.calls);
  std::printf("| from | median (ms) | p99 (ms) | worst (ms) |\n");
  std::printf("|---|---:|---:|---:|\n");
  std::printf("| the call's start to the callback | %.3f | %.3f | %.3f |\n", At(fromCall, 0.5),
              At(fromCall, 0.99), At(fromCall, 1.0));
  std::printf("| the call's return to the callback | %.3f | %.3f | %.3f |\n", At(fromReturn, 0.5),
              At(fromReturn, 0.99), At(fromReturn, 1.0));
  std::printf("| the call itself | %.3f | %.3f | %.3f |\n", At(call, 0.5), At(call, 0.99),
              At(call, 1.0));
  std::printf("failures: %d\n", failures);
  std::fflush(stdout);
  xcb_disconnect(c);
  return failures ? 1 : 0;
}
