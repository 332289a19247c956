// One hostile file, the way a host meets it: opened through letsplayfile
// into a window and, if it opens, played to its end or for a bounded time,
// every query read along the way; then the player is released. Run in a
// process of its own by wp_fuzz_files, which catches crashes and hangs.
//
//   wp_play_case [--window] [--seconds N] FILE
//
// Prints one line, "open=0x... end=... played_ms=... close_ms=...", and
// exits 0; or names the broken promise on stderr and exits with one of the
// codes below.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "comobject.h"
#include "player.h"
#include "support/wait.h"
#include "windowplay.h"

namespace {

enum Exit {
  kOk = 0,
  kUsage = 2,
  kHandleTouched = 3,  // a failed open wrote the handle
  kBadOpen = 4,        // a success other than S_OK, or S_OK without a player
  kBadAnswer = 5,      // a state number or a time no player can have
  kSlowClose = 6,      // the session never answered its close
  kLeak = 7,           // platform objects outlived the player
};

int Fail(int code, const char* what, long long value) {
  std::fprintf(stderr, "wp_play_case: %s (%lld)\n", what, value);
  return code;
}

// A window of our own where the test display has room for it, away from the
// top-left corner where tests that read pixels put theirs.
struct Window {
  xcb_connection_t* connection = nullptr;
  uint32_t id = 0;

  bool Open() {
    // A server whose last client just left resets and refuses connections
    // for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
      connection = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(connection)) break;
      xcb_disconnect(connection);
      connection = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!connection) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    id = xcb_generate_id(connection);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root,
                      static_cast<int16_t>(screen->width_in_pixels - 170),
                      static_cast<int16_t>(screen->height_in_pixels - 130), 160, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, id);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return true;
  }
  ~Window() {
    if (connection) xcb_disconnect(connection);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool withWindow = false;
  double seconds = 10;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--window")) {
      withWindow = true;
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: wp_play_case [--window] [--seconds N] FILE\n");
    return kUsage;
  }
  Window window;
  HWND hwnd = nullptr;
  if (withWindow && window.Open()) hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window.id));

  CPlayer* const untouched = reinterpret_cast<CPlayer*>(0x5eed);
  CPlayer* player = untouched;
  HRESULT hr = letsplayfile(path, hwnd, &player);
  if (FAILED(hr)) {
    if (player != untouched) return Fail(kHandleTouched, "failed open wrote the handle", hr);
    std::printf("open=0x%08x\n", static_cast<unsigned>(hr));
    return kOk;
  }
  if (hr != S_OK || player == untouched || player == nullptr)
    return Fail(kBadOpen, "odd success from letsplayfile", hr);

  // Every query on every poll, as a host's timer would; the picture kept in
  // step with the window now and then.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  const MFTIME duration = getDuration(player);
  if (duration < 0) return Fail(kBadAnswer, "negative duration", duration);
  const char* end = "time";
  for (int poll = 0; Clock::now() < deadline; ++poll) {
    int state = getstate(player);
    if (state < Closed || state > Closing) return Fail(kBadAnswer, "state number", state);
    MFTIME position = getCurrentPlaybackPosition(player);
    if (position < 0) return Fail(kBadAnswer, "negative position", position);
    if (getDuration(player) != duration) return Fail(kBadAnswer, "duration changed", duration);
    if (poll % 10 == 0) {
      resize_video(player, 160, 120);
      repaint_video(player);
    }
    if (state == Stopped) {
      end = "stopped";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int lastState = getstate(player);
  const auto played = Clock::now() - start;
  if (std::strcmp(end, "time") == 0) end = lastState == Opening ? "opening" : "playing";

  const auto closing = Clock::now();
  player->ShutdownPlayer();
  player->Release();
  const auto closed = Clock::now() - closing;
  if (closed > std::chrono::seconds(4))
    return Fail(kSlowClose, "close took ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(closed).count());
  // Platform threads may still be dropping their last references.
  const auto settle = Clock::now() + std::chrono::seconds(3) * wp::test::kSlowdown;
  while (wp::LiveObjectCount() != 0 && Clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (wp::LiveObjectCount() != 0)
    return Fail(kLeak, "platform objects left alive", wp::LiveObjectCount());

  std::printf("open=0x%08x end=%s played_ms=%lld close_ms=%lld\n", static_cast<unsigned>(hr), end,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(played).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(closed).count()));
  return kOk;
}
