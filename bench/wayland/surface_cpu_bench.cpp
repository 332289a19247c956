// What drawing costs into a Wayland surface beside an X11 window: a 1080p
// clip played to its end through the exports, into a headless Weston
// (pixman) and into Xvfb, each case in a process of its own. Reported per
// second of media: the player's process (decoding, conversion and drawing),
// and the server's (the compositor's composition, or the X server's copy).
//
//   surface_cpu_bench CLIP SECONDS [REPS]
// (each case runs as `surface_cpu_bench --run CASE CLIP SECONDS SOCKET`)
//
// Cases: the picture at the frame's own size (1920x1080), and at 1280x720,
// scaled by the compositor (wp_viewporter), by the library (a compositor
// without one: Weston behind a proxy that hides it), and on X11 by the
// library. Medians of REPS runs (default 3), round-robin.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/wayland_proxy.h"
#include "windowplay.h"
#include "xdg-shell-client-protocol.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum class Target { X11, Wayland, WaylandWithoutViewporter };

struct Case {
  const char* name;
  Target target;
  int width, height;  // resize_video's
};

const Case kCases[] = {
    {"X11 window, 1920x1080", Target::X11, 1920, 1080},
    {"Wayland surface, 1920x1080", Target::Wayland, 1920, 1080},
    {"X11 window, 1280x720 (the library scales)", Target::X11, 1280, 720},
    {"Wayland, 1280x720 (the compositor scales)", Target::Wayland, 1280, 720},
    {"Wayland without wp_viewporter, 1280x720 (the library scales)",
     Target::WaylandWithoutViewporter, 1280, 720},
};

// Clock ticks a process has run, user and system, from /proc.
double CpuSeconds(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char buffer[1024];
  const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = '\0';
  const char* p = strrchr(buffer, ')');  // the name may hold spaces
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields 3 to 15 follow the name; utime and stime are 14 and 15.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Starts argv[0] with `env` over the bench's environment, its output
// dropped; with `displayFd`, the write end of a pipe becomes its fd 3.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int displayFd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> all = env;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  std::vector<char*> envp;
  for (const auto& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  if (displayFd >= 0 && displayFd != 3) posix_spawn_file_actions_adddup2(&files, displayFd, 3);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  return failed ? 0 : pid;
}

// An Xvfb of the bench's own on a display it chooses itself: ":N", or "".
std::string StartXvfb(pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  *pid = Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
               {}, fds[1]);
  close(fds[1]);
  std::string number;
  char ch = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (*pid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
    number += ch;
  close(fds[0]);
  return ch == '\n' && !number.empty() ? ":" + number : "";
}

// ---- the hosts, each run in a child process ----

bool WaitForEnd(CPlayer* player, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds * 3 + 20);
  bool played = false;
  while (Clock::now() < deadline) {
    const int state = getstate(player);
    if (state == WINDOWPLAY_STATE_PLAYING) played = true;
    if (played && state == WINDOWPLAY_STATE_STOPPED) return true;
    if (state == WINDOWPLAY_STATE_CLOSED) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sizes the picture once it exists, then plays to the end.
int PlayToEnd(CPlayer* player, const Case& c, double seconds) {
  while (getstate(player) == WINDOWPLAY_STATE_OPENING)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  resize_video(player, static_cast<unsigned short>(c.width), static_cast<unsigned short>(c.height));
  const bool ended = WaitForEnd(player, seconds);
  playbackClose(player);
  return ended ? 0 : 1;
}

int RunX11(const char* clip, const Case& c, double seconds) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t window = xcb_generate_id(x);
  const uint32_t values[] = {screen->black_pixel};
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1920, 1080, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(x, window);
  free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
  CPlayer* player = nullptr;
  if (letsplayfile(clip, reinterpret_cast<windowplay_window>(static_cast<uintptr_t>(window)),
                   &player) < 0)
    return 3;
  const int status = PlayToEnd(player, c, seconds);
  xcb_disconnect(x);
  return status;
}

struct WaylandHost {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  int width = 0, height = 0;
  bool configured = false;
};

int RunWayland(const char* clip, const Case& c, double seconds, const std::string& socket) {
  wl_display* display = wl_display_connect(socket.c_str());
  if (!display) return 2;
  WaylandHost h;
  static const wl_registry_listener registry = {
      [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
        auto* h = static_cast<WaylandHost*>(data);
        if (!strcmp(interface, wl_compositor_interface.name))
          h->compositor =
              static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 1));
        else if (!strcmp(interface, wl_shm_interface.name))
          h->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
        else if (!strcmp(interface, xdg_wm_base_interface.name))
          h->shell =
              static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(wl_display_get_registry(display), &registry, &h);
  wl_display_roundtrip(display);
  if (!h.compositor || !h.shm || !h.shell) return 2;
  static const xdg_wm_base_listener ping = {
      [](void*, xdg_wm_base* shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); }};
  xdg_wm_base_add_listener(h.shell, &ping, nullptr);
  wl_surface* surface = wl_compositor_create_surface(h.compositor);
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(h.shell, surface);
  static const xdg_surface_listener surfaceListener = {
      [](void* data, xdg_surface* s, uint32_t serial) {
        xdg_surface_ack_configure(s, serial);
        static_cast<WaylandHost*>(data)->configured = true;
      }};
  xdg_surface_add_listener(xdgSurface, &surfaceListener, &h);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  static const xdg_toplevel_listener toplevelListener = {
      [](void* data, xdg_toplevel*, int32_t w, int32_t hh, wl_array*) {
        auto* h = static_cast<WaylandHost*>(data);
        if (w > 0 && hh > 0) {
          h->width = w;
          h->height = hh;
        }
      },
      [](void*, xdg_toplevel*) {}, nullptr, nullptr};
  xdg_toplevel_add_listener(toplevel, &toplevelListener, &h);
  xdg_toplevel_set_fullscreen(toplevel, nullptr);
  wl_surface_commit(surface);
  while (!h.configured && wl_display_dispatch(display) >= 0) {
  }
  if (h.width <= 0) return 2;
  // The host's content: black, never written.
  const int stride = h.width * 4;
  const int fd = memfd_create("bench-host", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(stride) * h.height) != 0) return 2;
  wl_shm_pool* pool = wl_shm_create_pool(h.shm, fd, stride * h.height);
  close(fd);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, h.width, h.height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, h.width, h.height);
  wl_surface_commit(surface);
  wl_display_roundtrip(display);

  CPlayer* player = nullptr;
  if (letsplayfileWayland(clip, display, surface, &player) < 0) return 3;
  // The host's loop: it dispatches its own queue while the player plays.
  std::atomic<bool> done{false};
  std::thread loop([&] {
    while (!done.load()) {
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      wl_display_flush(display);
      pollfd p{wl_display_get_fd(display), POLLIN, 0};
      if (poll(&p, 1, 50) > 0)
        wl_display_read_events(display);
      else
        wl_display_cancel_read(display);
      wl_display_dispatch_pending(display);
    }
  });
  // Weston shows a sub-surface made since its last repaint at its next one:
  // the host's own commit, as a toolkit makes them, brings it.
  while (getstate(player) == WINDOWPLAY_STATE_OPENING)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  wl_surface_damage(surface, 0, 0, 1, 1);
  wl_surface_commit(surface);
  wl_display_flush(display);
  const int status = PlayToEnd(player, c, seconds);
  done.store(true);
  loop.join();
  wl_display_disconnect(display);
  return status;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && !strcmp(argv[1], "--run")) {
    const Case& c = kCases[atoi(argv[2])];
    const double seconds = atof(argv[4]);
    return c.target == Target::X11 ? RunX11(argv[3], c, seconds)
                                   : RunWayland(argv[3], c, seconds, argv[5]);
  }
  if (argc < 3) {
    fprintf(stderr, "usage: %s CLIP SECONDS [REPS]\n", argv[0]);
    return 2;
  }
  const char* clip = argv[1];
  const double seconds = atof(argv[2]);
  const int reps = argc > 3 ? atoi(argv[3]) : 3;

  // The servers: Xvfb and a headless Weston of the bench's own, each
  // 1920x1080; and the proxy that hides wp_viewporter.
  char dir[] = "/tmp/windowplay-bench-wayland.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  chmod(dir, 0700);
  pid_t xvfb = 0;
  const std::string display = StartXvfb(&xvfb);
  const pid_t weston =
      Start({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1920",
             "--height=1080", "--socket=wayland-bench", "--idle-time=0",
             std::string("--config=") + WP_BENCH_WESTON_CONFIG},
            {std::string("XDG_RUNTIME_DIR=") + dir});
  const std::string socket = std::string(dir) + "/wayland-bench";
  for (int i = 0; i < 200 && weston > 0; ++i) {
    if (wl_display* d = wl_display_connect(socket.c_str())) {
      wl_display_disconnect(d);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (display.empty() || weston <= 0) {
    fprintf(stderr, "no Xvfb or no Weston\n");
    if (xvfb > 0) kill(xvfb, SIGTERM);
    if (weston > 0) kill(weston, SIGTERM);
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the shell's own client up
  wp::test::WaylandProxy proxy(socket, {"wp_viewporter"});
  // No sound server: the library's null output keeps real time.
  unsetenv("PULSE_SERVER");
  const std::vector<std::string> env = {"DISPLAY=" + display,
                                        std::string("XDG_RUNTIME_DIR=") + dir};

  const size_t count = sizeof kCases / sizeof kCases[0];
  std::vector<std::vector<double>> player(count), server(count);
  for (int rep = 0; rep < reps; ++rep)
    for (size_t i = 0; i < count; ++i) {
      const Case& c = kCases[i];
      const pid_t serverPid = c.target == Target::X11 ? xvfb : weston;
      const double serverBefore = CpuSeconds(serverPid);
      const std::string target =
          c.target == Target::WaylandWithoutViewporter ? proxy.socket() : socket;
      const pid_t child = Start({"/proc/self/exe", "--run", std::to_string(i), clip, argv[2], target},
                                env);
      int status = 0;
      rusage usage{};
      if (child <= 0 || wait4(child, &status, 0, &usage) != child) continue;
      const double serverCpu = CpuSeconds(serverPid) - serverBefore;
      const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                         usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: the run failed (%d)\n", c.name, status);
        continue;
      }
      player[i].push_back(cpu / seconds);
      server[i].push_back(serverCpu / seconds);
    }

  printf("| %s s of 1080p H.264 + AAC, medians of %d | player CPU s / media s | server CPU s / media s |\n",
         argv[2], reps);
  printf("|---|---|---|\n");
  for (size_t i = 0; i < count; ++i)
    printf("| %s | %.3f | %.3f |\n", kCases[i].name, Median(player[i]), Median(server[i]));

  kill(weston, SIGTERM);
  kill(xvfb, SIGTERM);
  waitpid(weston, nullptr, 0);
  waitpid(xvfb, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
