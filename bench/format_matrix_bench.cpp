// The format matrix (tools/make-format-media) through the exported
// functions, against playbin on the same files, in one process with no sound
// server and no window: for each file, the duration against its true length,
// how long letsplayfile takes (the source's probe and length reading), open
// to PLAYING for windowplay and for playbin, how late STOPPED comes after
// the player's clock read the end, and, played again from its end, how long
// until its clock moves. Medians of RUNS rounds, one file of each subject
// after the other. Prints a markdown table.
//   format_matrix_bench DIR [RUNS]
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "windowplay.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Ours {
  bool ok = false;
  double duration = 0;  // s
  double openMs = 0;    // letsplayfile's own time
  double playingMs = 0;  // letsplayfile called to PLAYING seen
  double lateMs = 0;     // STOPPED after the clock read the end
  double replayMs = -1;  // played again from the end: until the clock moved
};

// Plays the file to its end, polling every 0.5 ms; the lateness is taken as
// the format table test takes it (tests/player/formats_test.cpp).
Ours PlayOurs(const std::string& path) {
  Ours r;
  CPlayer* player = nullptr;
  const auto start = Clock::now();
  if (WINDOWPLAY_FAILED(letsplayfile(path.c_str(), nullptr, &player))) return r;
  r.openMs = MsSince(start);
  r.duration = getDuration(player) / 1e7;
  bool playing = false;
  windowplay_time last = 0;
  Clock::time_point readAt{};
  while (MsSince(start) < 30000) {
    const int state = getstate(player);
    const auto now = Clock::now();
    if (state == WINDOWPLAY_STATE_STOPPED) {
      const double endMs = MsSince(start, readAt) + (r.duration * 1e7 - last) / 1e4;
      r.lateMs = MsSince(start, now) - endMs;
      r.ok = playing && last > 0;
      break;
    }
    if (state == WINDOWPLAY_STATE_PLAYING) {
      if (!playing) r.playingMs = MsSince(start, now);
      playing = true;
      const windowplay_time position = getCurrentPlaybackPosition(player);
      if (position > last) {
        last = position;
        readAt = Clock::now();
      }
    }
    usleep(500);
  }
  if (r.ok) {
    // As the format table test takes it: the clock's start is the wall time
    // of a reading less the position it read.
    const auto played = Clock::now();
    if (!WINDOWPLAY_FAILED(playbackPlay(player))) {
      while (MsSince(played) < 5000) {
        const auto from = Clock::now();
        const windowplay_time position = getCurrentPlaybackPosition(player);
        if (position > 0) {
          r.replayMs = MsSince(played, from) - position / 1e4;
          break;
        }
        usleep(500);
      }
    }
  }
  playbackClose(player);
  return r;
}

// playbin to PLAYING with null outputs that keep real time; -1 on failure.
double PlaybinPlayingMs(const std::string& path) {
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* audio = gst_element_factory_make("fakeaudiosink", nullptr);
  GstElement* video = gst_element_factory_make("fakevideosink", nullptr);
  if (!playbin || !audio || !video) return -1;
  g_object_set(audio, "sync", TRUE, nullptr);
  g_object_set(video, "sync", TRUE, nullptr);
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  g_object_set(playbin, "uri", uri, "audio-sink", audio, "video-sink", video, nullptr);
  g_free(uri);
  GstBus* bus = gst_element_get_bus(playbin);
  const auto start = Clock::now();
  double ms = -1;
  if (gst_element_set_state(playbin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    while (GstMessage* m = gst_bus_timed_pop_filtered(
               bus, 10 * GST_SECOND,
               static_cast<GstMessageType>(GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_ERROR))) {
      const bool error = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
      GstState now = GST_STATE_NULL;
      if (!error && GST_MESSAGE_SRC(m) == GST_OBJECT(playbin))
        gst_message_parse_state_changed(m, nullptr, &now, nullptr);
      gst_message_unref(m);
      if (error) break;
      if (now == GST_STATE_PLAYING) {
        ms = MsSince(start);
        break;
      }
    }
  }
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(playbin);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  gst_init(nullptr, nullptr);
  std::ifstream lengths(dir + "/lengths.txt");
  if (!lengths) {
    std::fprintf(stderr, "%s/lengths.txt is missing: run tools/make-format-media\n", dir.c_str());
    return 2;
  }
  struct Row {
    std::string file, how;
    double length;
  };
  std::vector<Row> rows;
  Row row;
  while (lengths >> row.file >> row.length >> row.how) rows.push_back(row);

  // Warm: plugins loaded, files in the page cache.
  for (const Row& r : rows) {
    PlayOurs(dir + "/" + r.file);
    PlaybinPlayingMs(dir + "/" + r.file);
  }
  std::printf("| file | true length s (how) | duration s | letsplayfile ms | open to PLAYING ms |"
              " playbin ms | STOPPED late ms (max) | replay moves ms (max) |\n"
              "|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const std::string path = dir + "/" + r.file;
    std::vector<double> open, playing, playbin, late, replay;
    double duration = 0;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
      const Ours ours = PlayOurs(path);
      ok = ok && ours.ok;
      duration = ours.duration;
      open.push_back(ours.openMs);
      playing.push_back(ours.playingMs);
      late.push_back(ours.lateMs);
      replay.push_back(ours.replayMs);
      playbin.push_back(PlaybinPlayingMs(path));
    }
    std::printf("| %s | %.4f (%s) | %s%.4f | %.1f | %.1f | %.1f | %+.0f (%+.0f) | %.0f (%.0f) |\n",
                r.file.c_str(), r.length, r.how.c_str(), ok ? "" : "FAILED ", duration,
                Median(open), Median(playing), Median(playbin), Median(late),
                *std::max_element(late.begin(), late.end()), Median(replay),
                *std::max_element(replay.begin(), replay.end()));
    std::fflush(stdout);
  }
  std::fflush(stdout);
  _exit(0);  // the players are never released
}
