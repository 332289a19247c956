// How closely the position follows the wall clock while playing, for the
// library (through its exports) or for playbin (in-process), on whatever
// sound output the environment gives: a start, then pause/resume cycles.
//
//   wp_clock_follow windowplay|playbin FILE [--first MS] [--cycles N]
//                   [--play MS] [--pause MS] [--burst N] [--to-end]
//
// Prints "wp KEY VALUE" lines (bench_util.h): per play segment its
// standstill (time in runs of equal readings of 50 ms or more), its longest
// run of equal readings and its lag (wall time less position advance); after
// the cycles, --burst N pause/resume pairs made back to back, then 3 s of
// samples; with --to-end, play to the end: how long the position stood at its
// last value before the end came, and the largest position against the
// duration; then the totals over everything but that last run.
//
// WP_CLOCK_AUDIO_SINK: a gst-launch description of playbin's audio sink
// (its own choice otherwise). WP_CLOCK_TRACE: print every change of the
// position, "trace WALL_MS POSITION_MS" from the start of its stretch.
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../compare/bench_util.h"
#include "windowplay.h"

namespace {

const int64_t kMs = 1000000;
const int kSampleUs = 2000;
const int64_t kStillRunNs = 50 * kMs;  // a shorter run of equal readings is sampling, not a stall

// What the follower drives: the library or playbin.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual bool Open(const char* file) = 0;  // true once playing
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual bool Playing() = 0;
  virtual int64_t PositionNs() = 0;
  virtual int64_t DurationNs() = 0;
};

class Library final : public Subject {
 public:
  bool Open(const char* file) override {
    if (WINDOWPLAY_FAILED(letsplayfile(file, 0, &player_))) return false;
    const int64_t deadline = BenchNowNs() + 10000 * kMs;
    while (getstate(player_) != WINDOWPLAY_STATE_PLAYING) {
      if (BenchNowNs() > deadline) return false;
      usleep(100);
    }
    return true;
  }
  void Pause() override { playbackPause(player_); }
  void Resume() override { playbackPlay(player_); }
  bool Playing() override { return getstate(player_) == WINDOWPLAY_STATE_PLAYING; }
  int64_t PositionNs() override { return getCurrentPlaybackPosition(player_) * 100; }
  int64_t DurationNs() override { return getDuration(player_) * 100; }

 private:
  CPlayer* player_ = nullptr;
};

class Playbin final : public Subject {
 public:
  bool Open(const char* file) override {
    playbin_ = gst_element_factory_make("playbin", nullptr);
    if (!playbin_) return false;
    GstElement* video = gst_element_factory_make("fakevideosink", nullptr);
    if (video) g_object_set(video, "sync", TRUE, nullptr);
    gchar* uri = gst_filename_to_uri(file, nullptr);
    g_object_set(playbin_, "uri", uri, "video-sink", video, nullptr);
    if (const char* description = getenv("WP_CLOCK_AUDIO_SINK")) {
      GstElement* audio = gst_parse_bin_from_description(description, TRUE, nullptr);
      if (audio) g_object_set(playbin_, "audio-sink", audio, nullptr);
    }
    g_free(uri);
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
    return Settle(GST_STATE_PLAYING);
  }
  void Pause() override { gst_element_set_state(playbin_, GST_STATE_PAUSED); }
  void Resume() override { gst_element_set_state(playbin_, GST_STATE_PLAYING); }
  // As the library reports Playing once the request is accepted, so does
  // this; and no longer after the end, where playbin itself stays PLAYING.
  bool Playing() override {
    GstBus* bus = gst_element_get_bus(playbin_);
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_EOS)) {
      ended_ = true;
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    if (ended_) return false;
    GstState state, pending;
    gst_element_get_state(playbin_, &state, &pending, 0);
    return (pending == GST_STATE_VOID_PENDING ? state : pending) == GST_STATE_PLAYING;
  }
  int64_t PositionNs() override {
    gint64 ns = 0;
    return gst_element_query_position(playbin_, GST_FORMAT_TIME, &ns) ? ns : 0;
  }
  int64_t DurationNs() override {
    gint64 ns = 0;
    return gst_element_query_duration(playbin_, GST_FORMAT_TIME, &ns) ? ns : 0;
  }

 private:
  bool Settle(GstState want) {
    GstState state;
    return gst_element_get_state(playbin_, &state, nullptr, 10 * GST_SECOND) !=
               GST_STATE_CHANGE_FAILURE &&
           state == want;
  }
  GstElement* playbin_ = nullptr;
  bool ended_ = false;
};

struct Follow {
  int64_t stillNs = 0;     // in runs of equal readings of kStillRunNs or more
  int64_t longestNs = 0;   // the longest run of equal readings
  int64_t finalRunNs = 0;  // the last one: at the end, how long it stood before the end came
  int64_t lagNs = 0;       // wall time less the position's advance
  int64_t maxPositionNs = 0;
  bool backwards = false;
};

// Samples for `ns` of wall time, or until the subject stops playing; a
// reading counts only when the subject still plays after it.
Follow Sample(Subject& subject, int64_t ns) {
  Follow f;
  const bool trace = getenv("WP_CLOCK_TRACE") != nullptr;
  const int64_t start = BenchNowNs();
  int64_t first = -1, last = -1, runStart = start, now = start;
  auto closeRun = [&](int64_t end) {
    const int64_t run = end - runStart;
    if (run >= kStillRunNs) f.stillNs += run;
    f.longestNs = std::max(f.longestNs, run);
    f.finalRunNs = run;
  };
  while ((now = BenchNowNs()) - start < ns) {
    const int64_t position = subject.PositionNs();
    if (!subject.Playing()) break;
    if (first < 0) {
      first = last = position;
      f.maxPositionNs = position;
    } else if (position != last) {
      if (trace) printf("trace %.1f %.1f\n", (now - start) / 1e6, position / 1e6);
      if (position < last) f.backwards = true;
      closeRun(now);
      runStart = now;
      last = position;
      f.maxPositionNs = std::max(f.maxPositionNs, position);
    }
    usleep(kSampleUs);
  }
  closeRun(now);
  f.lagNs = first < 0 ? 0 : (now - start) - (last - first);
  return f;
}

int64_t Arg(int argc, char** argv, const char* name, int64_t fallback) {
  for (int i = 3; i + 1 < argc; ++i)
    if (strcmp(argv[i], name) == 0) return atoll(argv[i + 1]);
  return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
  for (int i = 3; i < argc; ++i)
    if (strcmp(argv[i], name) == 0) return true;
  return false;
}

void Report(const std::string& key, const Follow& f) {
  BenchValue((key + ".still_ms").c_str(), f.stillNs / 1e6);
  BenchValue((key + ".longest_ms").c_str(), f.longestNs / 1e6);
  BenchValue((key + ".lag_ms").c_str(), f.lagNs / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "windowplay") != 0 && strcmp(argv[1], "playbin") != 0)) {
    fprintf(stderr, "usage: %s windowplay|playbin FILE [options]\n", argv[0]);
    return 2;
  }
  gst_init(&argc, &argv);
  Library library;
  Playbin playbin;
  Subject& subject = strcmp(argv[1], "playbin") == 0 ? static_cast<Subject&>(playbin) : library;
  const int64_t firstMs = Arg(argc, argv, "--first", 3000);
  const int64_t cycles = Arg(argc, argv, "--cycles", 10);
  const int64_t playMs = Arg(argc, argv, "--play", 1000);
  const int64_t pauseMs = Arg(argc, argv, "--pause", 300);
  const int64_t burst = Arg(argc, argv, "--burst", 0);

  if (!subject.Open(argv[2])) {
    printf("wp error open\n");
    fflush(stdout);
    _exit(1);
  }
  Follow total;
  auto add = [&](const Follow& f) {
    total.stillNs += f.stillNs;
    total.longestNs = std::max(total.longestNs, f.longestNs);
    total.lagNs += f.lagNs;
    total.maxPositionNs = std::max(total.maxPositionNs, f.maxPositionNs);
    total.backwards = total.backwards || f.backwards;
  };
  Follow start = Sample(subject, firstMs * kMs);
  Report("start", start);
  add(start);
  Follow resumes;
  for (int64_t i = 0; i < cycles; ++i) {
    subject.Pause();
    usleep(pauseMs * 1000);
    subject.Resume();
    Follow f = Sample(subject, playMs * kMs);
    Report("resume" + std::to_string(i), f);
    add(f);
    resumes.stillNs += f.stillNs;
    resumes.longestNs = std::max(resumes.longestNs, f.longestNs);
    resumes.lagNs += f.lagNs;
  }
  BenchValue("resumes.still_ms", resumes.stillNs / 1e6);
  BenchValue("resumes.longest_ms", resumes.longestNs / 1e6);
  BenchValue("resumes.lag_ms", resumes.lagNs / 1e6);
  if (burst > 0) {
    // Pause/resume pairs as fast as a host can make them, then: does it move?
    for (int64_t i = 0; i < burst; ++i) {
      subject.Pause();
      subject.Resume();
    }
    Follow f = Sample(subject, 3000 * kMs);
    Report("burst", f);
    add(f);
  }
  if (Flag(argc, argv, "--to-end")) {
    const int64_t duration = subject.DurationNs();
    Follow f = Sample(subject, 600000 * kMs);
    f.stillNs -= f.finalRunNs >= kStillRunNs ? f.finalRunNs : 0;  // the end's own, reported apart
    f.longestNs = 0;
    add(f);
    BenchValue("end.final_still_ms", f.finalRunNs / 1e6);
    BenchValue("duration_ms", duration / 1e6);
    BenchValue("max_position_ms", total.maxPositionNs / 1e6);
  }
  BenchValue("total.still_ms", total.stillNs / 1e6);
  BenchValue("total.longest_ms", total.longestNs / 1e6);
  BenchValue("backwards", total.backwards ? 1 : 0);
  fflush(stdout);
  _exit(0);  // the library has no call that releases a player
}
