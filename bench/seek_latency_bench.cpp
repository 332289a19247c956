// How long a seek takes to show its frame: from the call until the window
// shows the frame asked for, windowplay's playbackSeek against playbin's
// flushing, accurate seek, each drawing into a window of its own made here
// (playbin through ximagesink), the clip's size. The clip shows each frame's
// number in binary, BITS bars across a strip of the picture, read back from
// the window along the row STRIP; the frames asked for lie between key
// frames, so the decoder runs from the key frame before each.
//
//   seek_latency_bench [--seeks N] [--clip FILE --window WxH --frames N
//                      --key-interval N --bits N --strip ROW] [--threads N] [--sound]
//
// The default clip is the test media's frames.mp4 (320x240, 120 frames, a key
// frame every 30, 8 bars over the whole picture). With --threads a second
// playbin takes part whose decoders are given that many threads (as the
// library gives its own). With --sound playbin plays the sound into
// PulseAudio, as the library does where a server is reachable.
//
// Paused: the player paused, each seek to another frame, timed until that
// frame is on screen. Playing: timed until a frame at or just past it is.
// Median, 90th percentile and worst of N seeks each (default 40), as a
// table and as "wp seek.SUBJECT.STATE.QUANTILE MS" lines for tools/bench.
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

// The clip, and where its frame numbers are.
struct Clip {
  std::string file = WP_BENCH_FRAMES_CLIP;
  int width = 320, height = 240;
  int frames = 120;      // 4 s
  int keyInterval = 30;  // frames
  int bits = 8;
  int strip = -1;        // the row the bars are read along; -1: the middle
};

int64_t MiddleOf(int frame) { return frame * 10000000LL / kFps + 10000000LL / kFps / 2; }

struct Display {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  Clip clip;

  // The n-th window: two to a row, from the screen's top-left corner.
  uint32_t Window(int n) const {
    const uint32_t id = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel, 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root,
                      static_cast<int16_t>(n % 2 * clip.width), static_cast<int16_t>(n / 2 * clip.height),
                      static_cast<uint16_t>(clip.width), static_cast<uint16_t>(clip.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return id;
  }

  // The frame number `window` shows, -1 when it shows none. One row of a
  // 24-bit TrueColor screen (Xvfb's): 4 bytes a pixel, blue first.
  int Shown(uint32_t window) const {
    const int width = clip.width, bits = clip.bits;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                      static_cast<int16_t>(clip.strip), static_cast<uint16_t>(width), 1, ~0u),
        nullptr);
    if (!image) return -1;
    const uint8_t* row = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    int n = 0;
    for (int bit = 0; bit < bits && n >= 0; ++bit) {
      const int x = bit * width / bits + width / bits / 2;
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
  int width = 0, height = 0;
  Windowplay(int w, int h) : width(w), height(h) {}
  bool Open(const std::string& clip, uint32_t window) override {
    if (WINDOWPLAY_FAILED(letsplayfile(clip.c_str(),
                                       reinterpret_cast<windowplay_window>(uintptr_t{window}),
                                       &player)))
      return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (getstate(player) != WINDOWPLAY_STATE_PLAYING && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return getstate(player) == WINDOWPLAY_STATE_PLAYING &&
           WINDOWPLAY_SUCCEEDED(resize_video(player, static_cast<unsigned short>(width),
                                             static_cast<unsigned short>(height)));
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
  int threads = 0;  // for every decoder that takes a count; 0: its own choice
  bool sound = false;
  Playbin(int t, bool s) : threads(t), sound(s) {}
  static void OnElement(GstBin*, GstBin*, GstElement* element, gpointer data) {
    const int n = *static_cast<int*>(data);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
      g_object_set(element, "max-threads", n, nullptr);
  }
  bool Open(const std::string& clip, uint32_t window) override {
    playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* video = gst_element_factory_make("ximagesink", nullptr);
    GstElement* audio = gst_element_factory_make(sound ? "pulsesink" : "fakesink", nullptr);
    if (!playbin || !video || !audio) return false;
    if (threads > 0)
      g_signal_connect(playbin, "deep-element-added", G_CALLBACK(&Playbin::OnElement), &threads);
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

// Frames between key frames, spread over the clip, each far from the one
// before.
std::vector<int> Targets(int n, const Clip& clip) {
  std::vector<int> targets;
  unsigned seed = 20261224;
  const int apart = std::min(10, clip.frames / 4);
  while (static_cast<int>(targets.size()) < n) {
    seed = seed * 1103515245u + 12345u;
    const int frame = static_cast<int>(seed >> 8) % (clip.frames - 10) + 5;
    if (frame % clip.keyInterval == 0 ||
        (!targets.empty() && std::abs(frame - targets.back()) < apart))
      continue;
    targets.push_back(frame);
  }
  return targets;
}

}  // namespace

bool ParseSize(const char* text, int* width, int* height) {
  return std::sscanf(text, "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
}

int main(int argc, char** argv) {
  int seeks = 40, threads = 0;
  bool sound = false, bad = false;
  Clip clip;
  for (int i = 1; i < argc && !bad; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--seeks") && more) {
      seeks = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--clip") && more) {
      clip.file = argv[++i];
    } else if (!std::strcmp(argv[i], "--window") && more) {
      bad = !ParseSize(argv[++i], &clip.width, &clip.height);
    } else if (!std::strcmp(argv[i], "--frames") && more) {
      clip.frames = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--key-interval") && more) {
      clip.keyInterval = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--bits") && more) {
      clip.bits = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--strip") && more) {
      clip.strip = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--threads") && more) {
      threads = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--sound")) {
      sound = true;
    } else {
      bad = true;
    }
  }
  if (clip.strip < 0) clip.strip = clip.height / 2;
  if (bad || seeks < 1 || clip.frames < 20 || clip.keyInterval < 2 || clip.bits < 1 ||
      clip.bits > 16 || clip.strip >= clip.height || threads < 0) {
    std::fprintf(stderr,
                 "usage: %s [--seeks N] [--clip FILE --window WxH --frames N --key-interval N\n"
                 "          --bits N --strip ROW] [--threads N] [--sound]\n",
                 argv[0]);
    return 2;
  }
  gst_init(&argc, &argv);
  Display display;
  display.clip = clip;
  display.screen = wp_bench::OpenDisplay(&display.c);
  if (!display.screen) return 3;

  Windowplay windowplay(clip.width, clip.height);
  Playbin playbin(0, sound), playbinSame(threads, sound);
  std::vector<Subject*> subjects = {&windowplay, &playbin};
  std::vector<std::string> names = {"windowplay", "playbin"};
  if (threads > 0) {
    subjects.push_back(&playbinSame);
    names.push_back("playbin_same");
  }
  const size_t count = subjects.size();
  std::vector<uint32_t> windows(count);
  for (size_t s = 0; s < count; ++s) {
    windows[s] = display.Window(static_cast<int>(s));
    if (!subjects[s]->Open(clip.file, windows[s])) {
      std::fprintf(stderr, "%s: %s does not play\n", names[s].c_str(), clip.file.c_str());
      return 1;
    }
  }
  const std::vector<int> targets = Targets(seeks, clip);
  std::vector<Figures> paused(count), playing(count);
  // Round-robin: each seek once by each subject, paused, then playing.
  for (size_t s = 0; s < count; ++s) subjects[s]->Pause();
  for (int frame : targets)
    for (size_t s = 0; s < count; ++s)
      paused[s].Add(display.Time(
          windows[s], [&] { subjects[s]->Seek(MiddleOf(frame)); },
          [&](int shown) { return shown == frame; }));
  for (size_t s = 0; s < count; ++s) subjects[s]->Play();
  for (int frame : targets)
    for (size_t s = 0; s < count; ++s) {
      // Far from the end, so that the clip plays on from each.
      const int to = std::min(frame, std::max(1, clip.frames - 40));
      playing[s].Add(display.Time(
          windows[s], [&] { subjects[s]->Seek(MiddleOf(to)); },
          [&](int shown) { return shown >= to && shown <= to + 3; }));
    }

  std::printf("seek latency, call to the frame on screen, %d seeks each (%s, %dx%d)\n\n", seeks,
              clip.file.c_str(), clip.width, clip.height);
  std::printf("| subject | when | median (ms) | p90 (ms) | worst (ms) | missed |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  for (size_t s = 0; s < count; ++s) {
    Figures* rows[] = {&paused[s], &playing[s]};
    const char* when[] = {"paused", "playing"};
    for (int w = 0; w < 2; ++w)
      std::printf("| %s | %s | %.1f | %.1f | %.1f | %d |\n", names[s].c_str(), when[w],
                  rows[w]->At(0.5), rows[w]->At(0.9), rows[w]->At(1.0), rows[w]->missed);
  }
  for (size_t s = 0; s < count; ++s) {
    Figures* rows[] = {&paused[s], &playing[s]};
    const char* when[] = {"paused", "playing"};
    for (int w = 0; w < 2; ++w) {
      const bool any = !rows[w]->ms.empty();
      std::printf("wp seek.%s.%s.p50 %.3f\n", names[s].c_str(), when[w], any ? rows[w]->At(0.5) : -1.0);
      std::printf("wp seek.%s.%s.p90 %.3f\n", names[s].c_str(), when[w], any ? rows[w]->At(0.9) : -1.0);
    }
  }
  std::fflush(stdout);
  return 0;
}
