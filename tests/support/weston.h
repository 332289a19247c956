// A Weston of a test's own: headless, drawing with pixman, in a runtime
// folder of its own, for tests of Wayland hosts. What it composited is read
// back through its screenshooter (weston-screenshooter, which --debug lets
// any client use). Kill() ends it as a crash would. With WP_TEST_KEEP_WESTON
// set, its folder (its log, the shots) is kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"
#include "support/x11_window.h"  // Rgb

namespace wp::test {

class Weston {
 public:
  Weston(int width, int height);
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  // False when Weston is not installed or did not start.
  bool running() const { return pid_ > 0; }
  // The socket's path: wl_display_connect and WAYLAND_DISPLAY take it as it is.
  const std::string& socket() const { return socket_; }
  // The folder it runs in (XDG_RUNTIME_DIR for its clients).
  const std::string& runtimeDir() const { return dir_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The output's pixels as composited, row after row; empty when no shot
  // could be taken.
  std::vector<Rgb> Screenshot() const;
  // SIGKILL, and waits for it to be gone.
  void Kill();
  // Freezes it (SIGSTOP): it reads nothing more until Resume (SIGCONT).
  void Stop();
  void Resume();

 private:
  std::string dir_;
  std::string socket_;
  int width_ = 0;
  int height_ = 0;
  pid_t pid_ = 0;
};

// A rectangle of the output.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  // Inside, at least `margin` pixels from every edge (a negative one: at
  // most that far outside).
  bool Holds(int px, int py, int margin = 0) const {
    return px >= x + margin && px < x + width - margin && py >= y + margin &&
           py < y + height - margin;
  }
};

// What a test expects at a pixel of the output; nullopt: not read.
using Expected = std::function<std::optional<Rgb>(int x, int y)>;

// A picture of one colour, black bars, and `around` everywhere else; the
// picture's edges (a pixel on each side, where scaling blends) are not read.
Expected Scene(Box picture, Rgb colour, std::vector<Box> bars, Rgb around);

// "" once a shot of the output shows what `want` expects wherever it
// expects something (each channel within `tolerance`), within `timeout`:
// drawing is asynchronous. Else the last shot's first mismatch.
std::string ShowsWithin(const Weston& weston, const Expected& want, int tolerance = 2,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5) * kSlowdown);

}  // namespace wp::test
