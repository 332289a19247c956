// A Weston of a test's own: headless, drawing with pixman, in a runtime
// folder of its own, for tests of Wayland hosts. What it composited is read
// back through its screenshooter (weston-screenshooter, which --debug lets
// any client use). Kill() ends it as a crash would. With WP_TEST_KEEP_WESTON
// set, its folder (its log, the shots) is kept.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

 private:
  std::string dir_;
  std::string socket_;
  int width_ = 0;
  int height_ = 0;
  pid_t pid_ = 0;
};

}  // namespace wp::test
