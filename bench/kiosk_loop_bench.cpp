// A kiosk: players in one process, each in a window of its own, looping
// open -> play to the end -> close over 1080p films and sound files, for
// as long as it is asked. Once a minute it prints the process's resident
// memory as the kernel counts it (nothing trimmed by the bench), the heap
// the allocator holds (in use, and free but kept), threads, descriptors
// and the X server's clients; at the end, how far the memory moved after
// the first minute.
//
//   kiosk_loop_bench [--players N] [--minutes M] [--window WxH] CLIP...
//
// cmake --build BUILD --target run_kiosk_loop_bench runs it for 60 minutes on
// a private Xvfb, with the benchmarks' 1080p clips and sound files. The
// sound goes to the server PULSE_SERVER names, if any; else it is paced
// silently.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "process_usage.h"

using namespace wp_bench;

namespace {

struct Heap {
  double inUseMb = 0;     // handed out by malloc
  double keptFreeMb = 0;  // freed, still held by the allocator
};

Heap HeapNow() {
  const struct mallinfo2 m = mallinfo2();
  return {static_cast<double>(m.uordblks + m.hblkhd) / 1048576.0,
          static_cast<double>(m.fordblks) / 1048576.0};
}

struct Row {
  int minute = 0;
  long loops = 0;
  long failures = 0;
  Usage usage;
  Heap heap;
};

void PrintRow(const Row& r) {
  std::printf("| %3d | %6ld | %4ld | %8.1f | %8.1f | %8.1f | %4d | %4d | %3d |\n", r.minute, r.loops,
              r.failures, r.usage.residentMb, r.heap.inUseMb, r.heap.keptFreeMb, r.usage.threads,
              r.usage.descriptors, r.usage.xClients);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int players = 4;
  int minutes = 60;
  int width = 960, height = 540;
  std::vector<std::string> clips;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--players") && i + 1 < argc) {
      players = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) {
      minutes = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--window") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) width = 0;
    } else if (argv[i][0] == '-') {
      players = 0;
    } else {
      clips.push_back(argv[i]);
    }
  }
  if (players < 1 || minutes < 1 || width < 1 || height < 1 || clips.empty()) {
    std::fprintf(stderr, "usage: %s [--players N] [--minutes M] [--window WxH] CLIP...\n",
                 argv[0]);
    return 2;
  }

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = OpenDisplay(&c);
  if (!screen) return 3;
  std::vector<uint32_t> windows;
  for (int i = 0; i < players; ++i) windows.push_back(CreateWindow(c, screen, i, width, height));

  std::printf("%d players, each in a %dx%d window, looping open, play to the end, close over",
              players, width, height);
  for (const std::string& clip : clips) std::printf(" %s", clip.c_str());
  std::printf(", for %d minutes; sound %s\n\n", minutes,
              std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "paced silently");
  std::printf("| min | loops | fail | RSS (MiB) | heap in use | heap kept free | threads | fds | "
              "X clients |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");

  std::atomic<bool> stop{false};
  std::atomic<long> loops{0}, failures{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < players; ++p) {
    threads.emplace_back([&, p] {
      const auto window = reinterpret_cast<windowplay_window>(uintptr_t{windows[p]});
      for (size_t next = p; !stop; ++next) {
        const std::string& clip = clips[next % clips.size()];
        CPlayer* player = nullptr;
        const windowplay_result r = letsplayfile(clip.c_str(), window, &player);
        if (WINDOWPLAY_FAILED(r)) {
          std::fprintf(stderr, "player %d: %s: letsplayfile 0x%08X\n", p, clip.c_str(),
                       static_cast<unsigned>(r));
          ++failures;
          std::this_thread::sleep_for(std::chrono::seconds(1));
          continue;
        }
        // Played to its end: STOPPED. Anything else (closed by a failure,
        // or still not ended long after its length) is a failure.
        const auto limit = Clock::now() + std::chrono::seconds(10) +
                           std::chrono::milliseconds(getDuration(player) / 10000 * 2);
        int state = getstate(player);
        while (!stop && state != WINDOWPLAY_STATE_STOPPED && state != WINDOWPLAY_STATE_CLOSED &&
               Clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          state = getstate(player);
        }
        if (!stop && state != WINDOWPLAY_STATE_STOPPED) {
          std::fprintf(stderr, "player %d: %s: state %d instead of the end\n", p, clip.c_str(),
                       state);
          ++failures;
        }
        if (WINDOWPLAY_FAILED(playbackClose(player))) ++failures;
        if (!stop) ++loops;
      }
    });
  }

  std::vector<Row> rows;
  const auto start = Clock::now();
  for (int minute = 1; minute <= minutes; ++minute) {
    std::this_thread::sleep_until(start + std::chrono::minutes(minute));
    Row row;
    row.minute = minute;
    row.loops = loops;
    row.failures = failures;
    row.usage = {players, CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1,
                 ResidentMb(), XClients(c)};
    row.heap = HeapNow();
    rows.push_back(row);
    PrintRow(row);
  }
  stop = true;
  for (std::thread& t : threads) t.join();

  const Row& first = rows.front();
  double highest = first.usage.residentMb;
  for (const Row& r : rows) highest = std::max(highest, r.usage.residentMb);
  const Row& last = rows.back();
  std::printf("\nRSS after the first minute %.1f MiB, at the end %.1f MiB (%+.1f), highest %.1f "
              "MiB (%+.1f); %ld loops, %ld failures\n",
              first.usage.residentMb, last.usage.residentMb,
              last.usage.residentMb - first.usage.residentMb, highest,
              highest - first.usage.residentMb, last.loops, last.failures);
  if (last.loops > first.loops)
    std::printf("per loop after the first minute: %.1f KiB of RSS, %.1f KiB of heap in use\n",
                (last.usage.residentMb - first.usage.residentMb) * 1024 / (last.loops - first.loops),
                (last.heap.inUseMb - first.heap.inUseMb) * 1024 / (last.loops - first.loops));
  std::fflush(stdout);
  xcb_disconnect(c);
  return last.failures ? 1 : 0;
}
