/*
 * Turns each drawing-only measurement into a job that runs at most one child process and puts its
 * figures, or the reason there are none, into a shared table. DrawingGroup pairs a Runner's jobs
 * with its Derive step, which works from what the jobs left in that table. RunAll goes through
 * every group's jobs once a round and calls the derive steps after the last round, so a derived
 * figure rests on the samples of all rounds.
 */
#include "experiments.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "clock.h"
#include "subjects.h"

namespace bench {
namespace {

// The drawing-only runs: flat clips, no sound server (the library's null
// output, playbin's fakeaudiosink, mpv's --ao=null).
class Runner : Runs {
 public:
  Runner(Table& table, const Config& config, PixelWatch& screen)
      : Runs(table, screen), c_(config) {}

  // The closures hold this as a bare pointer, so the Runner must live until the last of them has
  // run. They take n, f and the pipeline strings by value, since those are gone when Jobs returns.
  std::vector<std::function<void()>> Jobs() {
    std::vector<std::function<void()>> jobs;
    jobs.push_back([this] { Window(kWindowplay); });
    jobs.push_back([this] { Window(kPlaybin); });
    jobs.push_back([this] { Window(kMpv); });
    jobs.push_back([this] { Headless(kWindowplay); });
    jobs.push_back([this] { Session(); });
    jobs.push_back([this] { Headless(kPlaybin); });
    jobs.push_back([this] { Headless(kMpv); });
    for (int n : c_.playerCounts) {
      jobs.push_back([this, n] { Multi(n, kWindowplay); });
      jobs.push_back([this, n] { Multi(n, kPlaybin); });
    }
    jobs.push_back([this] { Controls(kWindowplay); });
    jobs.push_back([this] { Controls(kPlaybin); });
    // The library gives a 1080p decoder 2 threads; playbin leaves it automatic.
    const std::string videoOurs = "h264parse ! avdec_h264 max-threads=2 ! fakesink sync=false";
    const std::string video = "h264parse ! avdec_h264 ! fakesink sync=false";
    const std::string audio = "aacparse ! avdec_aac ! fakesink sync=false";
    // Two branches from a demuxer named d, with %V where the video decoder goes; queue gives each
    // branch a thread of its own. With videoOurs the first branch reads "d. ! queue ! h264parse !
    // avdec_h264 max-threads=2 ! fakesink sync=false".
    const std::string both = "name=d d. ! queue ! %V d. ! queue ! " + audio;
    auto with = [](std::string text, const std::string& v) {
      // text is a copy, so the same template can be filled in twice; it must contain %V, or
      // replace throws at npos.
      return text.replace(text.find("%V"), 2, v);
    };
    jobs.push_back([=] { Floor("floor_av", kWindowplay, with(both, videoOurs)); });
    jobs.push_back([=] { Floor("floor_av", kPlaybin, with(both, video)); });
    jobs.push_back([=] { Floor("floor_video", kWindowplay, videoOurs); });
    jobs.push_back([=] { Floor("floor_video", kPlaybin, video); });
    // Measured in this column only; Derive copies the figures to playbin's.
    jobs.push_back([=] { Floor("floor_audio", kWindowplay, audio); });
    for (const FormatClip& f : FormatClips()) {
      jobs.push_back([this, f] { Format(f, kWindowplay); });
      jobs.push_back([this, f] { Format(f, kPlaybin); });
    }
    return jobs;
  }

  // Figures made from the others' medians.
  void Derive() {
    for (const char* group : {"null", "window"}) {
      const std::string id = std::string("above_floor_") + group;
      for (Column col : {kWindowplay, kPlaybin}) {
        // Both figures are CPU seconds divided by the same c_.seconds, so they subtract directly:
        // 0.30 for the run less a floor of 0.22 leaves 0.08.
        double cpu, floor;
        if (t_.Median(std::string("cpu_") + group, col, &cpu) &&
            t_.Median("floor_av_cpu", col, &floor))
          t_.Sample(id, col, cpu - floor);
        else
          t_.Missing(id, col, "a figure it is made from is missing");
      }
      t_.Missing(id, kMpv, "mpv decodes with its own libavcodec set-up: no floor of its own");
    }
    for (const char* row : {"floor_audio_cpu", "floor_audio_rss"}) {
      const Row* found = nullptr;
      for (const Row& r : t_.rows())
        if (r.id == row) found = &r;
      // Copies each sample rather than the median, so playbin's cell shows the same spread; with
      // no samples the reason is carried over instead.
      for (double v : found->cells[kWindowplay].samples) t_.Sample(row, kPlaybin, v);
      if (found->cells[kWindowplay].samples.empty())
        t_.Missing(row, kPlaybin, found->cells[kWindowplay].reason);
    }
  }

 private:
  // Hides the base's Run so that each job here passes the same false as its third argument. watch
  // points at the caller's target, which must live until the call returns.
  ChildResult Run(Args argv, double timeoutSec, const PixelTarget* watch = nullptr) {
    return Runs::Run(std::move(argv), timeoutSec, false, watch);
  }

  // With c_.seconds at 10, a child gets 50 s before it is killed.
  double Timeout() const { return c_.seconds + 40; }

  // CPU becomes the load of one player: 6 CPU seconds over 20 s for one player give 0.3 of a core.
  // Memory is shared out among players too, but the thread count stays that of the whole process.
  void Costs(const std::string& group, Column col, const ChildResult& r, double players = 1) {
    t_.Sample("cpu_" + group, col, r.cpuSec / c_.seconds / players);
    t_.Sample("rss_" + group, col, r.maxRssMb / players);
    t_.Sample("threads_" + group, col, r.maxThreads);
  }

  Args PlaybinArgs(const std::string& file, const std::string& videoSink, int copies = 1) {
    // The qualification is needed, as this member hides the free function of the same name.
    // sync=true makes the sink keep to the clock, so the run is paced like real playback.
    return bench::PlaybinArgs(file, videoSink, "fakeaudiosink sync=true", copies);
  }

  // 1080p into a window the size of the picture at the screen's corner.
  void Window(Column col) {
    // Names everything this job reports, so a run that cannot start or fails gives a reason for
    // each row at once.
    const std::vector<std::string> rows = {"spawn_playing", "open_playing", "spawn_frame",
                                           "open_frame",    "cpu_window",   "rss_window",
                                           "threads_window", "drops_window"};
    PixelTarget target;
    // Watches the middle of the picture; with the window at the corner, picture and screen
    // coordinates agree, so 1920 by 1080 gives (960, 540).
    target.x = c_.bigWidth / 2;
    target.y = c_.bigHeight / 2;
    target.r = c_.colour[0];
    target.g = c_.colour[1];
    target.b = c_.colour[2];
    if (!screen_.usable()) return FailAll(rows, col, "no X display");
    ChildResult r;
    if (col == kWindowplay) {
      r = Run({c_.binDir + "/wp_bench_host", "play", c_.bigFile, "--window",
               Size(c_.bigWidth, c_.bigHeight)},
              Timeout(), &target);
    } else if (col == kPlaybin) {
      if (!haveGst_) return FailAll(rows, col, "gst-launch-1.0 not installed");
      r = Run(PlaybinArgs(c_.bigFile, "ximagesink"), Timeout(), &target);
    } else {
      if (!haveMpv_) return FailAll(rows, col, "mpv not installed");
      // The geometry puts the window where the watched pixel is, and the on-screen display and
      // controller are off so that they draw nothing over the picture. The script supplies the
      // dropped count read below.
      r = Run({"mpv", "--no-config", "--vo=x11", "--ao=null", "--geometry=+0+0", "--osd-level=0",
               "--no-osc", "--no-input-default-bindings", "--really-quiet",
               "--script=" + c_.sourceDir + "/mpv_report.lua", c_.bigFile},
              Timeout(), &target);
    }
    if (!r.ok) return FailAll(rows, col, r.failure);
    Costs("window", col, r);
    const char* noFrame = "the picture never showed";
    double dropped = 0;
    if (col == kWindowplay) {
      // The spawn_ figures start just before fork and so include process start-up; the open_
      // figures start at the host's own mark. Marks and driver times can be subtracted because
      // both are CLOCK_MONOTONIC.
      SampleMs("spawn_playing", col, r.spawnNs, r.Mark("playing"), "no Playing mark");
      SampleMs("open_playing", col, r.Mark("open"), r.Mark("playing"), "no Playing mark");
      SampleMs("spawn_frame", col, r.spawnNs, r.firstFrameNs, noFrame);
      SampleMs("open_frame", col, r.Mark("open"), r.firstFrameNs, noFrame);
      if (r.Value("dropped", &dropped)) t_.Sample("drops_window", col, dropped);
      t_.Missing("drops_window", col, "the drop counter saw no message");
    } else if (col == kPlaybin) {
      // gst-launch prints no marks, so its times are when its lines reached the driver, and the
      // PAUSED line stands in for the open call.
      SampleMs("spawn_playing", col, r.spawnNs, r.LineTime(kPlayingLine), "no PLAYING line");
      SampleMs("open_playing", col, r.LineTime(kPausedLine), r.LineTime(kPlayingLine),
               "no PLAYING line");
      SampleMs("spawn_frame", col, r.spawnNs, r.firstFrameNs, noFrame);
      SampleMs("open_frame", col, r.LineTime(kPausedLine), r.firstFrameNs, noFrame);
      t_.Sample("drops_window", col, GstDropped(r));
    } else {
      const char* noState = "mpv reports no such state";
      t_.Missing("spawn_playing", col, noState);
      t_.Missing("open_playing", col, noState);
      SampleMs("spawn_frame", col, r.spawnNs, r.firstFrameNs, noFrame);
      t_.Missing("open_frame", col, "mpv has no open call to time from");
      if (r.Value("dropped", &dropped)) t_.Sample("drops_window", col, dropped);
      t_.Missing("drops_window", col, "the mpv script printed no count");
    }
  }

  // 1080p with null outputs: window 0 and no sound server for the library.
  void Headless(Column col) {
    const std::vector<std::string> rows = {"cpu_null", "rss_null", "threads_null"};
    ChildResult r;
    if (col == kWindowplay) {
      r = Run({c_.binDir + "/wp_bench_host", "play", c_.bigFile}, Timeout());
    } else if (col == kPlaybin) {
      // The rows Session fills for the library come from this same playbin run, so every way out
      // of this branch has to account for them too.
      const std::vector<std::string> session = {"session_spawn_ready", "session_open_ready",
                                                "session_cpu", "session_rss"};
      if (!haveGst_) {
        FailAll(session, col, "gst-launch-1.0 not installed");
        return FailAll(rows, col, "gst-launch-1.0 not installed");
      }
      r = Run(PlaybinArgs(c_.bigFile, "fakevideosink sync=true"), Timeout());
      if (!r.ok) FailAll(session, col, r.failure);
      if (r.ok) {
        SampleMs("session_spawn_ready", col, r.spawnNs, r.LineTime(kPrerolledLine),
                 "no PREROLLED line");
        SampleMs("session_open_ready", col, r.LineTime(kPausedLine), r.LineTime(kPrerolledLine),
                 "no PREROLLED line");
        t_.Sample("session_cpu", col, r.cpuSec / c_.seconds);
        t_.Sample("session_rss", col, r.maxRssMb);
      }
    } else {
      if (!haveMpv_) return FailAll(rows, col, "mpv not installed");
      r = Run({"mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet", c_.bigFile},
              Timeout());
    }
    if (!r.ok) return FailAll(rows, col, r.failure);
    Costs("null", col, r);
  }

  // The session alone, headless, against playbin's preroll (from Headless).
  void Session() {
    const std::vector<std::string> rows = {"session_spawn_ready", "session_open_ready",
                                           "session_cpu", "session_rss"};
    ChildResult r = Run({c_.binDir + "/wp_bench_session", c_.bigFile}, Timeout());
    if (!r.ok) return FailAll(rows, kWindowplay, r.failure);
    SampleMs("session_spawn_ready", kWindowplay, r.spawnNs, r.Mark("ready"), "no ready mark");
    SampleMs("session_open_ready", kWindowplay, r.Mark("open"), r.Mark("ready"), "no ready mark");
    t_.Sample("session_cpu", kWindowplay, r.cpuSec / c_.seconds);
    t_.Sample("session_rss", kWindowplay, r.maxRssMb);
    for (const std::string& id : rows) t_.Missing(id, kMpv, "mpv has no media session");
  }

  // N players of the small clip in one process, each in a window of its size.
  void Multi(int n, Column col) {
    const std::string p = "multi" + std::to_string(n) + "_";
    const std::vector<std::string> rows = {p + "reached", p + "playing", p + "drops", p + "cpu",
                                           p + "rss", p + "threads"};
    for (const std::string& id : rows) t_.Missing(id, kMpv, "mpv plays one file per process");
    ChildResult r;
    if (col == kWindowplay) {
      r = Run({c_.binDir + "/wp_bench_host", "multi", c_.smallFile, std::to_string(n), "--window",
               Size(c_.smallWidth, c_.smallHeight)},
              Timeout() + n);
    } else {
      if (!haveGst_) return FailAll(rows, col, "gst-launch-1.0 not installed");
      r = Run(PlaybinArgs(c_.smallFile, "ximagesink", n), Timeout() + n);
    }
    // Read before the exit status is checked, so a host that printed its count and then failed
    // still gives a sample.
    double reached = 0;
    if (r.Value("reached", &reached)) t_.Sample(p + "reached", col, reached);
    if (!r.ok) return FailAll(rows, col, r.failure);
    double dropped = 0;
    if (col == kWindowplay) {
      SampleMs(p + "playing", col, r.Mark("open"), r.Mark("playing"), "no Playing mark");
      if (r.Value("dropped", &dropped)) t_.Sample(p + "drops", col, dropped);
      t_.Missing(p + "drops", col, "the drop counter saw no message");
    } else {
      // One PLAYING line speaks for the whole process, so the count is n or 0, with no value
      // between.
      t_.Sample(p + "reached", col, r.LineTime(kPlayingLine) >= 0 ? n : 0);
      SampleMs(p + "playing", col, r.LineTime(kPausedLine), r.LineTime(kPlayingLine),
               "no PLAYING line");
      t_.Sample(p + "drops", col, GstDropped(r));
    }
    // CPU and RSS are shared out per player, while threads stay a total: 4 players using 16 CPU
    // seconds over 20 s come to 0.2 each.
    t_.Sample(p + "cpu", col, r.cpuSec / c_.seconds / n);
    t_.Sample(p + "rss", col, r.maxRssMb / n);
    t_.Sample(p + "threads", col, r.maxThreads);
  }

  void Controls(Column col) {
    static const char* calls[] = {"pause", "play", "stop", "position"};
    std::vector<std::string> rows;
    for (const char* call : calls)
      for (const char* q : {"p50", "p99"}) rows.push_back(std::string("call_") + call + "_" + q);
    for (const std::string& id : rows) t_.Missing(id, kMpv, "mpv has no in-process control API");
    ChildResult r;
    const std::string iterations = std::to_string(c_.controlIterations);
    if (col == kWindowplay)
      r = Run({c_.binDir + "/wp_bench_host", "controls", c_.smallFile, iterations}, Timeout() + 30);
    else
      r = Run({c_.binDir + "/wp_bench_playbin_controls", c_.smallFile, iterations}, Timeout() + 30);
    if (!r.ok) return FailAll(rows, col, r.failure);
    for (const char* call : calls)
      for (const char* q : {"p50", "p99"}) {
        double us = 0;
        // The row and the printed key differ in form: call_pause_p50 is read from
        // call.pause.p50_us.
        const std::string id = std::string("call_") + call + "_" + q;
        if (r.Value(std::string("call.") + call + "." + q + "_us", &us))
          t_.Sample(id, col, us);
        else
          t_.Missing(id, col, "the program printed no timing");
      }
  }

  // One clip of another container and codec: the sound alone with null
  // outputs, or a picture into a window of its size.
  void Format(const FormatClip& f, Column col) {
    const std::string playing = "format_" + f.id + "_playing", cpu = "format_" + f.id + "_cpu";
    const std::string file = c_.formatsDir + "/" + f.file;
    for (const std::string& id : {playing, cpu}) t_.Missing(id, kMpv, "not compared with mpv");
    ChildResult r;
    if (col == kWindowplay) {
      Args a = {c_.binDir + "/wp_bench_host", "play", file};
      if (f.video) a.insert(a.end(), {"--window", Size(c_.smallWidth, c_.smallHeight)});
      r = Run(a, Timeout());
    } else {
      if (!haveGst_) return FailAll({playing, cpu}, col, "gst-launch-1.0 not installed");
      r = Run(PlaybinArgs(file, f.video ? "ximagesink" : "fakevideosink sync=true"), Timeout());
    }
    if (!r.ok) return FailAll({playing, cpu}, col, r.failure);
    if (col == kWindowplay)
      SampleMs(playing, col, r.Mark("open"), r.Mark("playing"), "no Playing mark");
    else
      SampleMs(playing, col, r.LineTime(kPausedLine), r.LineTime(kPlayingLine), "no PLAYING line");
    t_.Sample(cpu, col, r.cpuSec / c_.seconds);
  }

  // A demux and decode pipeline running flat out: what decoding alone costs.
  void Floor(const std::string& id, Column col, const std::string& decode) {
    if (!haveGst_) {
      t_.Missing(id + "_cpu", col, "gst-launch-1.0 not installed");
      return t_.Missing(id + "_rss", col, "gst-launch-1.0 not installed");
    }
    Args a = {"gst-launch-1.0", "-q", "filesrc", "location=" + c_.bigFile, "!", "qtdemux"};
    // A description starting with name= sets a property of qtdemux itself, so no link goes before
    // it: "qtdemux name=d d. ! queue" against "qtdemux ! h264parse".
    if (decode.rfind("name=", 0) != 0) a.push_back("!");
    size_t start = 0, end;
    // No shell splits the words, so each is made an argument of its own here. They must be parted
    // by single spaces, as a second one would make an empty argument.
    while ((end = decode.find(' ', start)) != std::string::npos) {
      a.push_back(decode.substr(start, end - start));
      start = end + 1;
    }
    a.push_back(decode.substr(start));
    ChildResult r = Run(a, Timeout());
    if (!r.ok) {
      t_.Missing(id + "_cpu", col, r.failure);
      return t_.Missing(id + "_rss", col, r.failure);
    }
    // The pipeline does not keep to the clock, but dividing by c_.seconds puts its cost on the
    // same scale as cpu_null and cpu_window, which Derive relies on.
    t_.Sample(id + "_cpu", col, r.cpuSec / c_.seconds);
    t_.Sample(id + "_rss", col, r.maxRssMb);
    t_.Missing(id + "_cpu", kMpv, "mpv has no decode-only mode to compare");
    t_.Missing(id + "_rss", kMpv, "mpv has no decode-only mode to compare");
  }

  const Config& c_;
};

}  // namespace

Group DrawingGroup(Table& table, const Config& config, PixelWatch& screen) {
  // The derive closure shares ownership of the Runner and so keeps it alive for the jobs, which
  // hold only a bare pointer; the two must stay together.
  auto runner = std::make_shared<Runner>(table, config, screen);
  return {runner->Jobs(), [runner] { runner->Derive(); }};
}

void RunAll(Table& table, const Config& config, PixelWatch& screen) {
  std::vector<Group> groups;
  if (config.fair) groups.push_back(FairGroup(table, config, screen));
  if (config.drawing) groups.push_back(DrawingGroup(table, config, screen));
  // Each round runs every job once rather than repeating one job back to back, so a slow change in
  // the machine's load is spread over the subjects.
  for (int rep = 0; rep < config.reps; ++rep) {
    fprintf(stderr, "wp_bench: round %d of %d\n", rep + 1, config.reps);
    for (Group& group : groups)
      for (auto& job : group.jobs) job();
  }
  for (Group& group : groups) group.derive();
}

}  // namespace bench
