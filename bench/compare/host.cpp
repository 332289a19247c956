// The bench host: what an application does with the library, through the
// exported functions only, with marks on stdout for the driver (see bench_util.h).
//
//   wp_bench_host play FILE [--window WxH]     one player; window 0 without --window
//   wp_bench_host multi FILE N [--window WxH]  N players at once, tiled windows
//   wp_bench_host controls FILE ITERATIONS      time each control call
//   wp_bench_host soak FILE SECONDS replays|reopens [--window WxH]
//                                                 one player for SECONDS: played to
//                                                 its end and played again, or
//                                                 closed after 2 s of playing and
//                                                 opened again; RSS after the first
//                                                 minute and at the end
//
// play and multi run to the end of the file, close their players and return
// from main, as an application does: the driver counts the whole process,
// its shutdown included. controls ends with _exit.
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "frame_drops.h"
#include "host_windows.h"
#include "windowplay.h"

namespace {

const int64_t kMs = 1000000;

// The controls mode: of every 20 calls, 4 are a pause-play-stop-play cycle
// and 16 position reads; after each transport call the session is left the
// time to carry it out. The playbin peer (playbin_controls.cpp) does the same.
const int kCallsPerCycle = 20;
const int kSettleUs = 5000;
const int kStopSettleUs = 50000;

[[noreturn]] void Fail(const char* what) {
  printf("wp error %s\n", what);
  fflush(stdout);
  _exit(1);
}

[[noreturn]] void Finish() {
  fflush(stdout);
  _exit(0);
}

windowplay_window AsWindow(uint32_t id) {
  return reinterpret_cast<windowplay_window>(static_cast<uintptr_t>(id));
}

// Polls until every player is in `state`; false on timeout. *reached: how
// many were in it at the last poll. The driver counts the threads from
// outside, as it does for the peers: reading /proc from in here would cost
// this column CPU that theirs do not pay.
bool WaitAll(const std::vector<CPlayer*>& players, int state, int64_t timeoutNs, int pollUs,
             int* reached = nullptr) {
  const int64_t deadline = BenchNowNs() + timeoutNs;
  while (BenchNowNs() < deadline) {
    int count = 0;
    for (CPlayer* p : players) {
      const int now = getstate(p);
      // A short clip may already have ended: it did reach Playing.
      count += now == state || (state == WINDOWPLAY_STATE_PLAYING && now == WINDOWPLAY_STATE_STOPPED);
    }
    if (reached) *reached = count;
    if (count == static_cast<int>(players.size())) return true;
    usleep(pollUs);
  }
  return false;
}

// Opens `count` players, into tiled windows or window 0, plays them to the
// end and closes them.
int Play(const char* file, int count, int width, int height) {
  HostWindows windows;
  if (width > 0) {
    // Tiles of the requested size, as many to a row as fit a 1920-wide screen.
    const int columns = std::max(1, 1920 / width);
    if (!windows.Create(count, width, height, columns)) Fail("no-display");
  }
  // For the drop counter only; the library starts GStreamer itself as well.
  gst_init(nullptr, nullptr);
  bench::WatchFrameDrops();

  std::vector<CPlayer*> players;
  BenchMark("open");
  for (int i = 0; i < count; ++i) {
    CPlayer* player = nullptr;
    windowplay_result r = letsplayfile(file, width > 0 ? AsWindow(windows.id(i)) : nullptr, &player);
    if (WINDOWPLAY_FAILED(r)) Fail("letsplayfile");
    players.push_back(player);
  }
  BenchMark("opened");
  int reached = 0;
  const bool playing = WaitAll(players, WINDOWPLAY_STATE_PLAYING, 20000 * kMs, 100, &reached);
  BenchValue("reached", reached);
  if (!playing) Fail("not-playing");
  BenchMark("playing");
  const int64_t duration = getDuration(players[0]) * 100;
  // The end is looked for as an application's timer would, every 50 ms: a
  // tighter loop would cost this column wake-ups that the peers, told of
  // their end by their bus, do not pay.
  if (!WaitAll(players, WINDOWPLAY_STATE_STOPPED, duration + 20000 * kMs, 50000)) Fail("not-ended");
  BenchMark("ended");
  if (bench::MessagesSeen() > 0) BenchValue("dropped", static_cast<double>(bench::FramesDropped()));
  for (CPlayer* p : players)
    if (WINDOWPLAY_FAILED(playbackClose(p))) Fail("playbackClose");
  BenchMark("closed");
  fflush(stdout);
  return 0;
}

struct Timings {
  std::vector<int64_t> ns;
  void Time(windowplay_result (*call)(CPlayer*), CPlayer* p) {
    const int64_t t0 = BenchNowNs();
    (void)call(p);
    ns.push_back(BenchNowNs() - t0);
  }
  void Print(const char* name) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    const size_t p99 = std::min(ns.size() - 1, ns.size() * 99 / 100);
    std::string key = std::string("call.") + name;
    BenchValue((key + ".p50_us").c_str(), ns[ns.size() / 2] / 1000.0);
    BenchValue((key + ".p99_us").c_str(), ns[p99] / 1000.0);
  }
};

// Times each control call on one player, window 0. Between calls the
// session is given the time to carry each one out (a stop re-prerolls).
[[noreturn]] void Controls(const char* file, int iterations) {
  CPlayer* player = nullptr;
  if (WINDOWPLAY_FAILED(letsplayfile(file, nullptr, &player))) Fail("letsplayfile");
  std::vector<CPlayer*> players{player};
  if (!WaitAll(players, WINDOWPLAY_STATE_PLAYING, 20000 * kMs, 100)) Fail("not-playing");

  Timings position;
  const int cycles = iterations / kCallsPerCycle;
  for (int i = 0; i < iterations - 4 * cycles; ++i) {
    const int64_t t0 = BenchNowNs();
    (void)getCurrentPlaybackPosition(player);
    position.ns.push_back(BenchNowNs() - t0);
  }
  Timings pause, play, stop;
  for (int i = 0; i < cycles; ++i) {
    pause.Time(playbackPause, player);
    usleep(kSettleUs);
    play.Time(playbackPlay, player);
    usleep(kSettleUs);
    stop.Time(playbackstop, player);
    usleep(kStopSettleUs);
    play.Time(playbackPlay, player);
    usleep(kSettleUs);
  }
  position.Print("position");
  pause.Print("pause");
  play.Print("play");
  stop.Print("stop");
  Finish();
}

double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// What a long session of one kind leaves behind: the resident memory after
// its first minute, when every library and cache is in, and at its end.
[[noreturn]] void Soak(const char* file, double seconds, bool reopen, int width, int height) {
  HostWindows windows;
  if (width > 0 && !windows.Create(1, width, height, 1)) Fail("no-display");
  const windowplay_window window = width > 0 ? AsWindow(windows.id(0)) : nullptr;
  const int64_t start = BenchNowNs(), end = start + static_cast<int64_t>(seconds * 1e9);
  const int64_t minute = start + 60000 * kMs;
  bool minuteTaken = false;
  int cycles = 0;
  CPlayer* player = nullptr;
  while (BenchNowNs() < end) {
    if (!player && WINDOWPLAY_FAILED(letsplayfile(file, window, &player))) Fail("letsplayfile");
    std::vector<CPlayer*> players{player};
    if (!WaitAll(players, WINDOWPLAY_STATE_PLAYING, 20000 * kMs, 1000)) Fail("not-playing");
    if (reopen) {
      usleep(2000000);
      if (WINDOWPLAY_FAILED(playbackClose(player))) Fail("playbackClose");
      player = nullptr;
    } else {
      const int64_t duration = getDuration(player) * 100;
      if (!WaitAll(players, WINDOWPLAY_STATE_STOPPED, duration + 20000 * kMs, 50000))
        Fail("not-ended");
      if (WINDOWPLAY_FAILED(playbackPlay(player))) Fail("playbackPlay");
    }
    ++cycles;
    if (!minuteTaken && BenchNowNs() >= minute) {
      BenchValue("rss.minute_mb", ResidentMb());
      minuteTaken = true;
    }
  }
  if (!minuteTaken) BenchValue("rss.minute_mb", ResidentMb());
  BenchValue("rss.end_mb", ResidentMb());
  BenchValue("cycles", cycles);
  if (player) playbackClose(player);
  Finish();
}

bool ParseSize(const char* text, int* width, int* height) {
  return sscanf(text, "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
}

}  // namespace

int main(int argc, char** argv) {
  BenchMark("main");
  if (argc < 3) {
    fprintf(stderr, "usage: %s play|multi|controls|soak FILE ...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const char* file = argv[2];
  int width = 0, height = 0;
  for (int i = 3; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--window") == 0 && !ParseSize(argv[i + 1], &width, &height))
      Fail("bad-size");
  if (mode == "play") return Play(file, 1, width, height);
  if (mode == "multi" && argc >= 4) return Play(file, std::max(1, atoi(argv[3])), width, height);
  if (mode == "controls" && argc >= 4) Controls(file, std::max(kCallsPerCycle, atoi(argv[3])));
  if (mode == "soak" && argc >= 5 && atof(argv[3]) > 0 &&
      (!std::strcmp(argv[4], "replays") || !std::strcmp(argv[4], "reopens")))
    Soak(file, atof(argv[3]), !std::strcmp(argv[4], "reopens"), width, height);
  fprintf(stderr, "%s: unknown mode or missing argument\n", argv[0]);
  return 2;
}
