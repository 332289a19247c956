// How long a seek takes to show its frame: from the call until the window
// shows the frame asked for, windowplay's playbackSeek against playbin's
// flushing, accurate seek, each drawing into a 320x240 window of its own
// made here (playbin through ximagesink). The clip shows each frame's
// number in binary (tools/make-test-media's frames.mp4, a key frame each
// second), read back from the window; the frames asked for lie between key
// frames, so the decoder runs from the key frame before each.
//
//   seek_latency_bench [--seeks N] [--clip frames.mp4]
//
// Paused: the player paused, each seek to another frame, timed until that
// frame is on screen. Playing: timed until a frame at or just past it is.
// Median, 90th percentile and worst of N seeks each (default 40).
// cmake --build BUILD --target run_seek_latency_bench runs it on a private
// Xvfb with no sound server.
#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process_usage.h"

namespace {

using wp_bench::Clock;
constexpr int kFps = 30;
constexpr int kFrames = 120;  // 4 s
constexpr int kWidth = 320, kHeight = 240;

int64_t MiddleOf(int frame) { return frame * 10000000LL / kFps + 10000000LL / kFps / 2; }

struct Display {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;

  uint32_t Window(int x) const {
    const uint32_t id = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel, 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<int16_t>(x), 0,
                      kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return id;
  }

  // The frame number `window` shows, -1 when it shows none. One row of a
  // 24-bit TrueColor screen (Xvfb's): 4 bytes a pixel, blue first.
  int Shown(uint32_t window) const {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, kHeight / 2, kWidth, 1, ~0u),
        nullptr);
    if (!image) return -1;
    const uint8_t* row = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    int n = 0;
    for (int bit = 0; bit < 8 && n >= 0; ++bit) {
      const int x = bit * (kWidth / 8) + kWidth / 16;
      if ((x + 1) * 4 > length) {
        n = -1;
        break;
      }
      const int g = row[x * 4 + 1];
      if (g > 200) {
        n |= 1 << bit;
      } else if (g > 55) {
        n = -1;
      }
    }
    free(image);
    return n;
  }

  // Milliseconds from `seek` until `shows` holds for what `window` shows;
  // -1 after 5 s.
  double Time(uint32_t window, const std::function<void()>& seek,
              const std::function<bool(int)>& shows) const {
    const auto start = Clock::now();
    seek();
    while (Clock::now() - start < std::chrono::seconds(5)) {
      if (shows(Shown(window)))
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return -1;
  }
};

// A subject: a player in its window, paused or playing on demand.
struct Subject {
  virtual ~Subject() = default;
  virtual bool Open(const std::string& clip, uint32_t window) = 0;
  virtual void Pause() = 0;
  virtual void Play() = 0;
  virtual void Seek(int64_t position) = 0;
};

struct Windowplay final : Subject {
  CPlayer* player = nullptr;
  bool Open(const std::string& clip, uint32_t window) override {
    if (WINDOWPLAY_FAILED(letsplayfile(clip.c_str(),
                                       reinterpret_cast<windowplay_window>(uintptr_t{window}),
                                       &player)))
      return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (getstate(player) != WINDOWPLAY_STATE_PLAYING && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return getstate(player) == WINDOWPLAY_STATE_PLAYING &&
           WINDOWPLAY_SUCCEEDED(resize_video(player, kWidth, kHeight));
  }
  void Pause() override {
    if (getstate(player) == WINDOWPLAY_STATE_PLAYING) playbackPause(player);
  }
  void Play() override {
    if (getstate(player) != WINDOWPLAY_STATE_PLAYING) playbackPlay(player);
  }
  void Seek(int64_t position) override { playbackSeek(player, position); }
  ~Windowplay() override {
    if (player) playbackClose(player);
  }
};

struct Playbin final : Subject {
  GstElement* playbin = nullptr;
  bool Open(const std::string& clip, uint32_t window) override {
    playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* video = gst_element_factory_make("ximagesink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    if (!playbin || !video || !audio) return false;
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(video), window);
    gchar* uri = gst_filename_to_uri(clip.c_str(), nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
    g_free(uri);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    return gst_element_get_state(playbin, nullptr, nullptr, 10 * GST_SECOND) ==
           GST_STATE_CHANGE_SUCCESS;
  }
  void Pause() override {
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    gst_element_get_state(playbin, nullptr, nullptr, 5 * GST_SECOND);
  }
  void Play() override { gst_element_set_state(playbin, GST_STATE_PLAYING); }
  void Seek(int64_t position) override {
    gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            position * 100);
  }
  ~Playbin() override {
    if (playbin) {
      gst_element_set_state(playbin, GST_STATE_NULL);
      gst_object_unref(playbin);
    }
  }
};

struct Figures {
  std::vector<double> ms;
  int missed = 0;
  void Add(double t) {
    if (t < 0) {
      ++missed;
    } else {
      ms.push_back(t);
    }
  }
  double At(double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  }
};

// Frames between key frames (every 30th), spread over the clip, each far
// from the one before.
std::vector<int> Targets(int n) {
  std::vector<int> targets;
  unsigned seed = 20261224;
  while (static_cast<int>(targets.size()) < n) {
    seed = seed * 1103515245u + 12345u;
    const int frame = static_cast<int>(seed >> 8) % (kFrames - 10) + 5;
    if (frame % 30 == 0 || (!targets.empty() && std::abs(frame - targets.back()) < 10)) continue;
    targets.push_back(frame);
  }
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  int seeks = 40;
  std::string clip = WP_BENCH_FRAMES_CLIP;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seeks") && i + 1 < argc) {
      seeks = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) {
      clip = argv[++i];
    } else {
      seeks = 0;
    }
    if (seeks < 1) {
      std::fprintf(stderr, "usage: %s [--seeks N] [--clip frames.mp4]\n", argv[0]);
      return 2;
    }
  }
  gst_init(&argc, &argv);
  Display display;
  display.screen = wp_bench::OpenDisplay(&display.c);
  if (!display.screen) return 3;

  Windowplay windowplay;
  Playbin playbin;
  Subject* subjects[] = {&windowplay, &playbin};
  const char* names[] = {"windowplay", "playbin"};
  uint32_t windows[2];
  for (int s = 0; s < 2; ++s) {
    windows[s] = display.Window(s * (kWidth + 10));
    if (!subjects[s]->Open(clip, windows[s])) {
      std::fprintf(stderr, "%s: %s does not play\n", names[s], clip.c_str());
      return 1;
    }
  }
  const std::vector<int> targets = Targets(seeks);
  Figures paused[2], playing[2];
  // Round-robin: each seek once by each subject, paused, then playing.
  for (int s = 0; s < 2; ++s) subjects[s]->Pause();
  for (int frame : targets)
    for (int s = 0; s < 2; ++s)
      paused[s].Add(display.Time(
          windows[s], [&] { subjects[s]->Seek(MiddleOf(frame)); },
          [&](int shown) { return shown == frame; }));
  for (int s = 0; s < 2; ++s) subjects[s]->Play();
  for (int frame : targets)
    for (int s = 0; s < 2; ++s) {
      // Far from the end, so that the clip plays on from each.
      const int to = std::min(frame, kFrames - 40);
      playing[s].Add(display.Time(
          windows[s], [&] { subjects[s]->Seek(MiddleOf(to)); },
          [&](int shown) { return shown >= to && shown <= to + 3; }));
    }

  std::printf("seek latency, call to the frame on screen, %d seeks each (%s, 320x240)\n\n", seeks,
              clip.c_str());
  std::printf("| subject | when | median (ms) | p90 (ms) | worst (ms) | missed |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  for (int s = 0; s < 2; ++s) {
    Figures* rows[] = {&paused[s], &playing[s]};
    const char* when[] = {"paused", "playing"};
    for (int w = 0; w < 2; ++w)
      std::printf("| %s | %s | %.1f | %.1f | %.1f | %d |\n", names[s], when[w], rows[w]->At(0.5),
                  rows[w]->At(0.9), rows[w]->At(1.0), rows[w]->missed);
  }
  std::fflush(stdout);
  return 0;
}
