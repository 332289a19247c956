// What a stopped player costs: a playlist host that opens player after player
// in one process, stops each once it plays, and keeps every handle.
//
//   stopped_players_bench [--players N] [--clip FILE] [--window WxH]
//
// Each player gets a window of its own on $DISPLAY (cmake --build BUILD
// --target run_stopped_players_bench runs it on a private Xvfb). At 1, 100
// and N players (and every power of ten between), once the process's thread
// count has held still for a second, it prints the process's threads,
// descriptors, resident memory and the X server's clients, then what each
// player past the first added, how long the first and the last opens took,
// and how long a stopped player takes to play again (its pipeline is made
// anew): from playbackPlay until its position moves.
#include <cstring>
#include <string>

#include "process_usage.h"

using namespace wp_bench;

int main(int argc, char** argv) {
  int count = 1000;
  int width = 320, height = 240;
  std::string clip = WP_BENCH_CLIP;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--players") && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) {
      clip = argv[++i];
    } else if (!std::strcmp(argv[i], "--window") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) width = 0;
    } else {
      width = 0;
    }
    if (count < 1 || width < 1 || height < 1) {
      std::fprintf(stderr, "usage: %s [--players N] [--clip FILE] [--window WxH]\n", argv[0]);
      return 2;
    }
  }

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = OpenDisplay(&c);
  if (!screen) return 3;

  std::printf("%d players of %s, each in a %dx%d window of its own; opened, played, stopped\n\n",
              count, clip.c_str(), width, height);
  const Usage before = Measure(c, 0);
  std::vector<Usage> rows;
  std::vector<double> openMs;
  std::vector<CPlayer*> players;
  int failures = 0;
  int nextRow = 1;
  for (int i = 0; i < count; ++i) {
    const uint32_t window = CreateWindow(c, screen, i, width, height);
    CPlayer* player = nullptr;
    const auto start = Clock::now();
    const windowplay_result r =
        letsplayfile(clip.c_str(), reinterpret_cast<windowplay_window>(uintptr_t{window}), &player);
    openMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (WINDOWPLAY_FAILED(r)) {
      std::fprintf(stderr, "player %d: letsplayfile 0x%08X\n", i + 1, static_cast<unsigned>(r));
      ++failures;
      continue;
    }
    players.push_back(player);
    if (!WaitForState(player, WINDOWPLAY_STATE_PLAYING, std::chrono::seconds(20)) ||
        WINDOWPLAY_FAILED(playbackstop(player)) ||
        !WaitForState(player, WINDOWPLAY_STATE_STOPPED, std::chrono::seconds(5))) {
      std::fprintf(stderr, "player %d: state %d\n", i + 1, getstate(player));
      ++failures;
    }
    if (i + 1 == nextRow || i + 1 == count) {
      rows.push_back(Settled(c, i + 1));
      while (nextRow <= i + 1) nextRow *= 10;
      std::fprintf(stderr, "%d players\n", i + 1);
    }
  }

  // Ten of them played again, one at a time, and stopped again.
  std::vector<double> againMs;
  for (size_t i = 0; i < players.size() && i < 10; ++i) {
    const auto start = Clock::now();
    if (WINDOWPLAY_FAILED(playbackPlay(players[i]))) continue;
    while (getCurrentPlaybackPosition(players[i]) <= 0 &&
           Clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    againMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    playbackstop(players[i]);
  }

  PrintUsage("players", before, rows);
  const size_t k = std::min<size_t>(10, openMs.size());
  std::printf("letsplayfile: first %.2f ms, last %.2f ms; median of the first %zu %.2f ms, "
              "of the last %zu %.2f ms\n",
              openMs.front(), openMs.back(), k,
              MedianMs(std::vector<double>(openMs.begin(), openMs.begin() + k)), k,
              MedianMs(std::vector<double>(openMs.end() - k, openMs.end())));
  std::printf("played again after the stop: position moving after %.2f ms (median of %zu)\n",
              MedianMs(againMs), againMs.size());
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  std::printf("another client can connect to the display: %s\n",
              xcb_connection_has_error(other) ? "no" : "yes");
  xcb_disconnect(other);
  std::printf("failures: %d\n", failures);
  std::fflush(stdout);
  // The library has no call that releases a player.
  _exit(failures ? 1 : 0);
}
