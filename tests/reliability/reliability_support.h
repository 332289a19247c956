// What the reliability tests share: the process's own resources as the
// kernel counts them, a playing player's checks, and windows placed where a
// test wants them (scratch copies of clips: support/scratch_dir.h).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "player/player_support.h"
#include "support/scratch_dir.h"

namespace wp::test {

// Entries of a /proc/self directory: threads in task/, descriptors in fd/.
inline int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}
inline int ThreadCount() { return CountEntries("/proc/self/task"); }
// Less the one that opendir itself holds while counting.
inline int DescriptorCount() { return CountEntries("/proc/self/fd") - 1; }

inline long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// True when `player`'s position moves on by at least `by` (100-ns units).
inline bool Advances(CPlayer* player, MFTIME by = 1000000) {
  MFTIME before = getCurrentPlaybackPosition(player);
  return WaitUntil([&] { return getCurrentPlaybackPosition(player) > before + by; },
                   std::chrono::seconds(3) * kSlowdown);
}

// True when `player` plays on from wherever it is (opening, paused, playing):
// its position moves on, or it reaches its end by itself. Checked one after
// another on a slow machine, a short clip can be over before its turn.
inline bool PlaysOn(CPlayer* player) {
  MFTIME before = getCurrentPlaybackPosition(player);
  return WaitUntil(
      [&] {
        return getCurrentPlaybackPosition(player) > before + 100000 || getstate(player) == Stopped;
      },
      std::chrono::seconds(3) * kSlowdown);
}

// How long closing took: far under the 5 s close wait when the session answers.
inline std::chrono::steady_clock::duration TimeClose(Player& player) {
  auto start = std::chrono::steady_clock::now();
  player.Close();
  return std::chrono::steady_clock::now() - start;
}

// A close that took less than this was answered: the close wait gives up at
// 5 s, so only a close that was never answered reaches it.
constexpr std::chrono::milliseconds kCloseAnswered{4500};

// Moves a top-level window of the test display (windows made by X11Window
// all start at the screen's top-left corner). True once the server has done it.
bool MoveWindow(uint32_t window, int x, int y);

}  // namespace wp::test
