// What the player benchmarks measure of their own process: threads,
// descriptors, resident memory and the X server's clients, once they have
// settled; and the windows and waits they share.
#pragma once

#include <malloc.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "windowplay.h"

namespace wp_bench {

using Clock = std::chrono::steady_clock;

struct Usage {
  int players = 0;
  int threads = 0;
  int descriptors = 0;
  double residentMb = 0;
  int xClients = 0;  // as the server counts them: its own and the bench's included
};

inline int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

inline double ResidentMb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * sysconf(_SC_PAGESIZE) / 1048576.0 : -1;
}

inline int XClients(xcb_connection_t* c) {
  xcb_res_query_clients_reply_t* reply =
      xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr);
  const int n = reply ? static_cast<int>(reply->num_clients) : -1;
  free(reply);
  return n;
}

inline Usage Measure(xcb_connection_t* c, int players) {
  malloc_trim(0);  // memory the allocator keeps free is nobody's
  // Less the descriptor opendir holds while counting.
  return {players, CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1,
          ResidentMb(), XClients(c)};
}

// Once the thread count has held for a second (at most 60 s): stopped
// pipelines end their threads on the session's thread, and GLib's pools
// end idle ones a while after their last task.
inline Usage Settled(xcb_connection_t* c, int players) {
  Usage now = Measure(c, players);
  auto since = Clock::now();
  const auto deadline = since + std::chrono::seconds(60);
  while (Clock::now() < deadline && Clock::now() - since < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Usage next = Measure(c, players);
    if (next.threads != now.threads || next.descriptors != now.descriptors)
      since = Clock::now();
    now = next;
  }
  return now;
}

inline bool WaitForState(CPlayer* player, int state, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (getstate(player) != state) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

inline uint32_t CreateWindow(xcb_connection_t* c, xcb_screen_t* screen, int i, int width, int height) {
  const int columns = std::max(1, screen->width_in_pixels / width);
  const int rows = std::max(1, screen->height_in_pixels / height);
  const uint32_t id = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root,
                    static_cast<int16_t>((i % columns) * width),
                    static_cast<int16_t>((i / columns % rows) * height),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, id);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // it exists now
  return id;
}

inline double MedianMs(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void PrintRow(const Usage& u) {
  std::printf("| %5d | %7d | %11d | %8.1f | %9d |\n", u.players, u.threads, u.descriptors,
              u.residentMb, u.xClients);
}

// The display named by $DISPLAY and its default screen; null, with why
// printed, when there is none.
inline xcb_screen_t* OpenDisplay(xcb_connection_t** c) {
  int screenNumber = 0;
  *c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(*c)) {
    std::fprintf(stderr, "no X display\n");
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(*c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  return screens.data;
}

// The table of `rows` after `before`, the first column headed `counted`, and
// what each `counted` past the first added.
inline void PrintUsage(const char* counted, const Usage& before, const std::vector<Usage>& rows) {
  std::printf("| %s | threads | descriptors | RSS (MB) | X clients |\n", counted);
  std::printf("|---:|---:|---:|---:|---:|\n");
  PrintRow(before);
  for (const Usage& u : rows) PrintRow(u);
  std::printf("\n(X clients: as the server counts them, its own and this program's included)\n");
  const Usage& first = rows.front();
  const Usage& last = rows.back();
  if (last.players > first.players) {
    const double n = last.players - first.players;
    std::printf("\neach past the first: %.3f threads, %.3f descriptors, %.4f MB, %.3f X clients\n",
                (last.threads - first.threads) / n, (last.descriptors - first.descriptors) / n,
                (last.residentMb - first.residentMb) / n, (last.xClients - first.xClients) / n);
  }
}

}  // namespace wp_bench
