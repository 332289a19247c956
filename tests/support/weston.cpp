/*
 * Runs a headless Weston in a temporary runtime folder and checks what its output shows. The
 * constructor starts the process and sets pid_ and socket_ only once a client got an answer;
 * without a pid_, signals and shots do nothing. Screenshot runs Weston's screenshot tool and reads
 * its PNG into pixels, row by row. Scene builds a function that gives the colour wanted at a
 * point, and ShowsWithin takes shots until one agrees with such a function or the time is up.
 */
#include "support/weston.h"

#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/child_process.h"

namespace wp::test {
namespace {

// Does not block: waitpid gives 0 while the child runs. Once it has ended, the call also reaps it.
bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

// The colours of a PNG of `width` x `height`, its alpha left out: the shot
// carries the output's fourth byte, which no screen shows (libpng's
// simplified reader zeroes the colour of a clear pixel).
std::vector<Rgb> ReadPng(const std::string& path, int width, int height) {
  std::vector<Rgb> pixels;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return pixels;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back here with a nonzero value, which skips the body and
  // goes on to the cleanup; the caller then gets no pixels.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_read_png(png, info,
                 PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_EXPAND |
                     PNG_TRANSFORM_GRAY_TO_RGB,
                 nullptr);
    // A shot of another size yields no pixels, since ShowsWithin indexes by the expected size.
    // Three channels put pixel x at byte 3 * x of its row.
    if (static_cast<int>(png_get_image_width(png, info)) == width &&
        static_cast<int>(png_get_image_height(png, info)) == height &&
        png_get_channels(png, info) == 3) {
      png_bytepp rows = png_get_rows(png, info);
      pixels.reserve(static_cast<size_t>(width) * height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          pixels.push_back(Rgb{rows[y][3 * x], rows[y][3 * x + 1], rows[y][3 * x + 2]});
    }
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  fclose(file);
  return pixels;
}

}  // namespace

Weston::Weston(int width, int height) : width_(width), height_(height) {
  char pattern[] = "/tmp/windowplay-weston.XXXXXX";
  if (!mkdtemp(pattern)) return;
  dir_ = pattern;
  chmod(dir_.c_str(), 0700);  // what a runtime folder must be
  const std::string config = WP_TEST_WESTON_CONFIG;
  const std::string name = "wayland-test";
  const pid_t pid = SpawnProcess(
      {"weston", "--backend=headless-backend.so", "--use-pixman", "--width=" + std::to_string(width),
       "--height=" + std::to_string(height), "--socket=" + name, "--debug", "--config=" + config},
      {"XDG_RUNTIME_DIR=" + dir_}, dir_, dir_ + "/weston.log");
  if (!pid) return;
  // Up once a client gets an answer.
  const std::string path = dir_ + "/" + name;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && !Exited(pid)) {
    if (wl_display* display = wl_display_connect(path.c_str())) {
      // A connection alone does not show that the compositor serves requests; the round trip does.
      const bool answered = wl_display_roundtrip(display) >= 0;
      wl_display_disconnect(display);
      if (answered) {
        pid_ = pid;
        socket_ = path;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Weston::~Weston() {
  if (pid_ > 0) {
    // A process halted by Stop() would not act on SIGTERM until continued, and the wait below
    // would hang.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The log stays for a failing test to read when asked to.
  if (!dir_.empty() && !getenv("WP_TEST_KEEP_WESTON")) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void Weston::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Zero turns later signals, shots and the destructor's wait into no-ops, as this pid is already
  // reaped.
  pid_ = 0;
}

void Weston::Stop() {
  // A stopped compositor keeps its connections open but answers nothing, so a client's round trip
  // blocks until Resume().
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Weston::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::vector<Rgb> Weston::Screenshot() const {
  std::vector<Rgb> pixels;
  if (pid_ <= 0) return pixels;
  // weston-screenshooter names its file by the second: a folder per shot.
  static std::atomic<int> count{0};
  const std::string shots = dir_ + "/shot-" + std::to_string(count++);
  std::error_code error;
  std::filesystem::create_directory(shots, error);
  if (error) return pixels;
  const pid_t pid = SpawnProcess({"weston-screenshooter"},
                          {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + dir_}, shots,
                          shots + "/log");
  int status = 0;
  if (!pid || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::filesystem::remove_all(shots, error);
    return pixels;
  }
  std::string png;
  for (const auto& entry : std::filesystem::directory_iterator(shots, error))
    if (entry.path().extension() == ".png") png = entry.path();
  if (!png.empty()) pixels = ReadPng(png, width_, height_);
  if (!getenv("WP_TEST_KEEP_WESTON")) std::filesystem::remove_all(shots, error);
  return pixels;
}

Expected Scene(Box picture, Rgb colour, std::vector<Box> bars, Rgb around) {
  return [=](int x, int y) -> std::optional<Rgb> {
    // The order matters: points that pass with 1 must show `colour`, and those that pass only with
    // -1 are left unchecked, as ShowsWithin skips a nullopt. Bars, wanted black, come next, and
    // `around` covers the rest.
    if (picture.Holds(x, y, 1)) return colour;
    if (picture.Holds(x, y, -1)) return std::nullopt;
    for (const Box& bar : bars)
      if (bar.Holds(x, y)) return Rgb{0, 0, 0};
    return around;
  };
}

std::string ShowsWithin(const Weston& weston, const Expected& want, int tolerance,
                        std::chrono::milliseconds timeout) {
  std::string mismatch;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The time is checked after a shot, so even a zero timeout takes one. An empty result means a
  // match; otherwise the last shot's first mismatch is returned.
  do {
    const std::vector<Rgb> pixels = weston.Screenshot();
    // A missing shot counts as a mismatch, which also keeps the loops below from indexing an empty
    // vector.
    mismatch = pixels.empty() ? "no screenshot" : "";
    for (int y = 0; y < weston.height() && mismatch.empty(); ++y)
      for (int x = 0; x < weston.width() && mismatch.empty(); ++x) {
        const std::optional<Rgb> expected = want(x, y);
        // Rows lie one after another: at a width of 640, the point 10,2 is at 2 * 640 + 10 = 1290.
        const Rgb got = pixels[static_cast<size_t>(y) * weston.width() + x];
        if (expected && !Near(got, *expected, tolerance)) {
          std::ostringstream out;
          out << "at " << x << "," << y << ": " << got << ", want " << *expected;
          mismatch = out.str();
        }
      }
    if (mismatch.empty()) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return mismatch;
}

}  // namespace wp::test
