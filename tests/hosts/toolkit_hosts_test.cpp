// The toolkit hosts of the README (demo/hosts), each run as a program of its
// own on an X server of the test's own: the clip's picture in the host's
// window, a space typed through XTest pauses it, the paused picture survives
// the window being covered and uncovered, and fills the window when it grows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/media.h"
#include "support/scratch_dir.h"
#include "support/x11_window.h"
#include "support/x_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using wp::test::Rgb;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Each wait only ends a test that fails: drawing is asynchronous.
constexpr auto kPatience = 10s;

using Pixels = std::vector<Rgb>;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A display through a connection of the test's own: other clients'
// windows, their pixels, and typed keys.
class Display {
 public:
  explicit Display(const std::string& name) {
    connection_ = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    screen_ = xcb_setup_roots_iterator(setup).data;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen_->root_visual)
          masks_ = {v.data->red_mask, v.data->green_mask, v.data->blue_mask};
  }
  ~Display() { xcb_disconnect(connection_); }
  // A 24-bit true-colour screen, as the test starts Xvfb.
  bool usable() const {
    return !xcb_connection_has_error(connection_) && screen_->root_depth == 24 &&
           masks_[0] == 0xff0000 && masks_[1] == 0xff00 && masks_[2] == 0xff;
  }

  std::vector<uint32_t> TopLevels() {
    std::vector<uint32_t> ids;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
    if (!tree) return ids;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    ids.assign(children, children + xcb_query_tree_children_length(tree));
    free(tree);
    return ids;
  }

  // A top-level window not in `before`, shown, of the given size; 0 if none.
  uint32_t NewWindow(const std::vector<uint32_t>& before, int width, int height) {
    for (uint32_t id : TopLevels()) {
      if (std::find(before.begin(), before.end(), id) != before.end()) continue;
      auto* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, id), nullptr);
      const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (shown && Size(id) == std::make_pair(width, height)) return id;
    }
    return 0;
  }

  std::pair<int, int> Size(uint32_t window) {
    auto* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    std::pair<int, int> size{geometry ? geometry->width : 0, geometry ? geometry->height : 0};
    free(geometry);
    return size;
  }

  // The window's pixels, its children's included; empty if it cannot be read.
  Pixels Capture(uint32_t window, int width, int height) {
    Pixels pixels;
    auto* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
        nullptr);
    if (!image) return pixels;
    const uint8_t* data = xcb_get_image_data(image);
    const size_t stride = xcb_get_image_data_length(image) / height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = data + y * stride + x * 4;  // BGRx
        pixels.push_back({p[2], p[1], p[0]});
      }
    free(image);
    return pixels;
  }

  // Focuses the window and types a space into it, as a user would.
  void TypeSpace(uint32_t window) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    const xcb_keycode_t key = Keycode(0x20 /* XK_space */);
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }

  // Lays a window of another colour over `window` and takes it away: the
  // server leaves it to the host to draw the uncovered part again.
  void CoverAndUncover(uint32_t window, int width, int height) {
    auto* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0),
        nullptr);
    const int16_t x = origin ? origin->dst_x : 0;
    const int16_t y = origin ? origin->dst_y : 0;
    free(origin);
    const xcb_window_t cover = xcb_generate_id(connection_);
    const uint32_t values[] = {0x00ff00, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover, screen_->root, x, y, width,
                      height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover);
    Sync();
    std::this_thread::sleep_for(100ms);
    xcb_destroy_window(connection_, cover);
    Sync();
  }

  // As a window manager would: the host learns it from the server.
  void Resize(uint32_t window, int width, int height) {
    const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    Sync();
  }

 private:
  void Sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  xcb_keycode_t Keycode(xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    auto* map = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
    xcb_keycode_t found = 0;
    if (map) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i)
        if (syms[i] == keysym)
          found = static_cast<xcb_keycode_t>(first + i / map->keysyms_per_keycode);
      free(map);
    }
    return found;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::array<uint32_t, 3> masks_{};
};

// moving.mp4: red with a white bar; its edges blend the two.
bool RedToWhite(const Rgb& c) { return c.r >= 160 && std::abs(c.g - c.b) <= 48; }

// "" when `pixels` show a frame of the clip, else what they show instead.
std::string NotTheClip(const Pixels& pixels) {
  if (pixels.empty()) return "could not read the window";
  size_t red = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (!RedToWhite(pixels[i])) {
      std::ostringstream out;
      out << "at " << i % kWidth << "," << i / kWidth << ": " << pixels[i];
      return out.str();
    }
    if (wp::test::Near(pixels[i], {255, 0, 0}, 40)) ++red;
  }
  // The bar covers a sixteenth: a window mostly of any other colour fails.
  if (red < pixels.size() * 85 / 100) return "too little red: " + std::to_string(red);
  return "";
}

// The first pixel of `got` that differs from `want`, or "".
std::string Difference(const Pixels& got, const Pixels& want) {
  if (got.size() != want.size()) return "could not read the window";
  for (size_t i = 0; i < got.size(); ++i)
    if (!(got[i] == want[i])) {
      std::ostringstream out;
      out << "at " << i % kWidth << "," << i / kWidth << ": " << got[i] << ", was "
          << want[i];
      return out.str();
    }
  return "";
}

struct HostCase {
  const char* name;
  std::vector<std::string> command;  // the clip's path is added
  bool uninstrumented = false;        // the sanitizer's runtime is preloaded
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class ToolkitHost : public testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(display_.usable()) << "not a 24-bit true-colour display";
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    if (HasFailure()) Report();
    kill(pid_, SIGKILL);  // no exit handlers: the toolkits' own leaks are not ours
    waitpid(pid_, nullptr, 0);
  }

  // What a failure needs to be understood: the host's own output, with the
  // library's log, and the window as it looks now.
  void Report() {
    std::ifstream log(output_.path() + "/host.log");
    std::cout << "--- the host's output:\n";
    if (log.peek() != std::ifstream::traits_type::eof()) std::cout << log.rdbuf();
    std::cout << "---\n";
    if (!window_) return;
    const auto [width, height] = display_.Size(window_);
    const Pixels pixels = display_.Capture(window_, width, height);
    if (pixels.empty()) return;
    const std::string name = std::string("toolkit_host_") + GetParam().name + ".ppm";
    std::ofstream picture(name, std::ios::binary);
    picture << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& p : pixels) picture << p.r << p.g << p.b;
    std::cout << "the window now: " << std::filesystem::absolute(name).string() << "\n";
  }

  void Start() {
    std::vector<std::string> args = GetParam().command;
    args.push_back(wp::test::MediaPath("moving.mp4"));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v)
      if (strncmp(*v, "DISPLAY=", 8) != 0) variables.emplace_back(*v);
    variables.push_back("DISPLAY=" + server_.display());
    if (GetParam().uninstrumented && *WP_SANITIZER_RUNTIME)
      variables.push_back(std::string("LD_PRELOAD=") + WP_SANITIZER_RUNTIME);
    if (!getenv("GST_DEBUG")) variables.push_back("GST_DEBUG=windowplay-*:4");
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string log = output_.path() + "/host.log";
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&output, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &output, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&output);
    ASSERT_EQ(spawned, 0) << argv[0];
  }
  // Still running: a host that crashed or that a sanitizer stopped is not.
  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  // A server of the host's own: no other test's window covers its window or
  // is taken for it.
  wp::test::PrivateXServer server_{"1280x1024x24"};
  Display display_{server_.display()};
  wp::test::ScratchDir output_;
  pid_t pid_ = 0;
  uint32_t window_ = 0;
};

TEST_P(ToolkitHost, ShowsThePictureAndKeepsItPausedThroughExposeAndGrowth) {
  const std::vector<uint32_t> before = display_.TopLevels();
  Start();
  uint32_t& window = window_;
  ASSERT_TRUE(WaitUntil([&] { return (window = display_.NewWindow(before, kWidth, kHeight)); }))
      << "no " << kWidth << "x" << kHeight << " window appeared";
  auto capture = [&] { return display_.Capture(window, kWidth, kHeight); };

  std::string mismatch;
  EXPECT_TRUE(WaitUntil([&] { return (mismatch = NotTheClip(capture())).empty(); })) << mismatch;
  // Playing: the bar moves.
  Pixels earlier = capture();
  EXPECT_TRUE(WaitUntil([&] { return !Difference(capture(), earlier).empty(); }))
      << "the picture stands still while playing";

  display_.TypeSpace(window);
  Pixels paused;
  ASSERT_TRUE(WaitUntil([&] {
    Pixels first = capture();
    std::this_thread::sleep_for(600ms);  // eighteen frames of the clip
    paused = capture();
    return Difference(paused, first).empty();
  })) << "still moving after the space";
  EXPECT_EQ(NotTheClip(paused), "");

  display_.CoverAndUncover(window, kWidth, kHeight);
  EXPECT_TRUE(WaitUntil([&] { return (mismatch = Difference(capture(), paused)).empty(); }))
      << "after an expose: " << mismatch;

  // Twice as high: the same frame in the middle, black bars above and below.
  display_.Resize(window, kWidth, 2 * kHeight);
  auto grown = [&] {
    Pixels all = display_.Capture(window, kWidth, 2 * kHeight);
    if (all.size() != static_cast<size_t>(kWidth) * 2 * kHeight) return std::string("unread");
    for (int y = 0; y < 2 * kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb got = all[static_cast<size_t>(y) * kWidth + x];
        const int row = y - kHeight / 2;
        if (row >= 2 && row < kHeight - 2) {
          if (!wp::test::Near(got, paused[static_cast<size_t>(row) * kWidth + x], 12)) {
            std::ostringstream out;
            out << "picture at " << x << "," << y << ": " << got;
            return out.str();
          }
        } else if ((row < -2 || row >= kHeight + 2) && !(got == Rgb{0, 0, 0})) {
          std::ostringstream out;
          out << "bar at " << x << "," << y << ": " << got;
          return out.str();
        }
      }
    return std::string();
  };
  EXPECT_TRUE(WaitUntil([&] { return (mismatch = grown()).empty(); })) << "grown: " << mismatch;
  EXPECT_TRUE(Running()) << "the host ended";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ToolkitHost,
    testing::Values(HostCase{"Tk", {WP_PYTHON, WP_HOSTS_DIR "/tk_host.py"}, true},
                    HostCase{"Gtk3", {WP_GTK_HOST}}, HostCase{"Sdl2", {WP_SDL_HOST}}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
