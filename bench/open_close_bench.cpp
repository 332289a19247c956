// What a playlist host pays when it closes each player it is done with: one
// process opens a clip, waits until it plays, and closes it with
// playbackClose, N times over, each time in the same window.
//
//   open_close_bench [--cycles N] [--clip FILE]
//
// At 1, 10, 100 ... and N cycles, once the process's thread count has held
// still for a second, it prints the process's threads, descriptors,
// resident memory and the X server's clients: flat, when a closed player
// gives back what its open took (the shells of closed players stay, a few
// hundred bytes each). Then how long an open takes until the clip plays,
// and how long playbackClose takes, for the first and the last cycles.
// cmake --build BUILD --target run_open_close_bench runs it on a private Xvfb.
#include <cstring>
#include <string>

#include "process_usage.h"

using namespace wp_bench;

int main(int argc, char** argv) {
  int count = 1000;
  std::string clip = WP_BENCH_CLIP;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) {
      clip = argv[++i];
    } else {
      count = 0;
    }
    if (count < 1) {
      std::fprintf(stderr, "usage: %s [--cycles N] [--clip FILE]\n", argv[0]);
      return 2;
    }
  }

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = OpenDisplay(&c);
  if (!screen) return 3;
  const uint32_t window = CreateWindow(c, screen, 0, 320, 240);

  std::printf("%d cycles of %s in one 320x240 window: opened, played, closed\n\n", count,
              clip.c_str());
  const Usage before = Measure(c, 0);
  std::vector<Usage> rows;
  std::vector<double> playingMs, closeMs;
  int failures = 0;
  int nextRow = 1;
  for (int i = 0; i < count; ++i) {
    CPlayer* player = nullptr;
    auto start = Clock::now();
    const windowplay_result r =
        letsplayfile(clip.c_str(), reinterpret_cast<windowplay_window>(uintptr_t{window}), &player);
    if (WINDOWPLAY_FAILED(r) ||
        !WaitForState(player, WINDOWPLAY_STATE_PLAYING, std::chrono::seconds(20))) {
      std::fprintf(stderr, "cycle %d: letsplayfile 0x%08X, state %d\n", i + 1,
                   static_cast<unsigned>(r), WINDOWPLAY_SUCCEEDED(r) ? getstate(player) : -1);
      ++failures;
    } else {
      playingMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (WINDOWPLAY_SUCCEEDED(r)) {
      start = Clock::now();
      if (WINDOWPLAY_FAILED(playbackClose(player))) ++failures;
      closeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (i + 1 == nextRow || i + 1 == count) {
      rows.push_back(Settled(c, i + 1));
      while (nextRow <= i + 1) nextRow *= 10;
      std::fprintf(stderr, "%d cycles\n", i + 1);
    }
  }

  PrintUsage("cycles", before, rows);
  const size_t k = std::min<size_t>(10, std::min(playingMs.size(), closeMs.size()));
  if (k > 0) {
    std::printf("open until playing: median of the first %zu %.2f ms, of the last %zu %.2f ms\n", k,
                MedianMs(std::vector<double>(playingMs.begin(), playingMs.begin() + k)), k,
                MedianMs(std::vector<double>(playingMs.end() - k, playingMs.end())));
    std::printf("playbackClose: median of the first %zu %.2f ms, of the last %zu %.2f ms\n", k,
                MedianMs(std::vector<double>(closeMs.begin(), closeMs.begin() + k)), k,
                MedianMs(std::vector<double>(closeMs.end() - k, closeMs.end())));
  }
  std::printf("failures: %d\n", failures);
  std::fflush(stdout);
  xcb_disconnect(c);
  return failures ? 1 : 0;
}
