// The README's GTK 4 host (demo/hosts/gtk4_host.c) on Wayland: run as a
// program of its own on a Weston of the test's own, its window as large as
// the output (where the shell places it at the origin), and checked in
// what Weston composites: the picture letterboxed into the window as GTK
// sized it, and a picture that moves while GTK runs its own main loop on
// the display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "support/child_process.h"
#include "support/media.h"
#include "support/weston.h"

namespace {

using wp::test::Box;
using wp::test::Rgb;
using wp::test::Weston;

constexpr int kWidth = 320;  // the host's window: gtk4_host.c's default size
constexpr int kHeight = 240;

// frames.mp4 shows its frame number in eight 40-pixel columns, the lowest
// bit on the left, white for a 1.
int FrameShown(const Weston& weston) {
  const std::vector<Rgb> pixels = weston.Screenshot();
  if (pixels.empty()) return -1;
  int number = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (pixels[static_cast<size_t>(120) * weston.width() + bit * 40 + 20].r > 128)
      number |= 1 << bit;
  return number;
}

struct HostCase {
  const char* name;
  const char* clip;
  // "" when the output shows what the host should show, else why not.
  std::function<std::string(const Weston&)> check;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class WaylandToolkitHost : public testing::TestWithParam<HostCase> {
 protected:
  void TearDown() override {
    if (pid_ <= 0) return;
    if (HasFailure()) {
      std::ifstream log(log_);
      std::cout << "--- the host's output:\n" << log.rdbuf() << "---\n";
    }
    kill(pid_, SIGKILL);  // no exit handlers: the toolkit's own leaks are not ours
    waitpid(pid_, nullptr, 0);
  }
  std::string log_;
  pid_t pid_ = 0;
};

TEST_P(WaylandToolkitHost, ShowsTheClipInItsWindow) {
  Weston weston(kWidth, kHeight);
  ASSERT_TRUE(weston.running()) << "no weston";
  log_ = weston.runtimeDir() + "/host.log";
  pid_ = wp::test::SpawnProcess(
      {WP_GTK4_HOST, wp::test::MediaPath(GetParam().clip)},
      {"WAYLAND_DISPLAY=" + weston.socket(), "XDG_RUNTIME_DIR=" + weston.runtimeDir(),
       "GDK_BACKEND=wayland", "GSK_RENDERER=cairo", "GTK_A11Y=none", "NO_AT_BRIDGE=1",
       "GST_DEBUG=windowplay-*:4"},
      "", log_);
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(GetParam().check(weston), "");
}

INSTANTIATE_TEST_SUITE_P(
    Gtk4, WaylandToolkitHost,
    testing::Values(
        // 320x240 of pixels twice as wide as tall (640x240 to see), in the
        // window GTK sized: 320x120 in its middle, black bars above and below.
        HostCase{"Letterboxed", "wide_pixels.mp4",
                 [](const Weston& weston) {
                   return wp::test::ShowsWithin(
                       weston,
                       wp::test::Scene({0, 60, 320, 120}, {255, 0, 0},
                                       {{0, 0, 320, 59}, {0, 181, 320, 59}}, {0, 0, 0}),
                       12, std::chrono::seconds(20) * wp::test::kSlowdown);
                 }},
        HostCase{"Moving", "frames.mp4",
                 [](const Weston& weston) -> std::string {
                   int first = -1;
                   const bool shown = wp::test::WaitUntil(
                       [&] { return (first = FrameShown(weston)) > 0; },
                       std::chrono::seconds(20) * wp::test::kSlowdown);
                   if (!shown) return "no frame of the clip shown";
                   const bool moved = wp::test::WaitUntil(
                       [&] {
                         const int now = FrameShown(weston);
                         return now > 0 && now != first;
                       },
                       std::chrono::seconds(5) * wp::test::kSlowdown);
                   return moved ? "" : "the picture stayed at frame " + std::to_string(first);
                 }}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
