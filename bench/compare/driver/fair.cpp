// The fair group: real-looking clips (tools/make-bench-clips), each played
// whole by every subject with its sound going to the driver's PulseAudio
// server, each subject's process counted from spawn to exit; then the seek
// benchmark on the 1080p clip.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "experiments.h"
#include "subjects.h"

namespace bench {
namespace {

const char* kWithThreads = " (mpv: windowplay's decoder threads)";

// Starts every row id of one clip: "h264" gives "fair_h264_". DefineFairRows and the runner both
// build their ids from it, so a figure finds its row only while the two use the same suffixes.
std::string Prefix(const FairClip& c) { return "fair_" + c.id + "_"; }

// Fills in every %T, so "max-threads=%T" with 2 becomes "max-threads=2". The loop ends because the
// digits put in never form a new %T; a pipeline without one, such as the AV1 or the sound-only
// ones, comes back unchanged.
std::string WithThreads(std::string text, int threads) {
  for (size_t at; (at = text.find("%T")) != std::string::npos;)
    text.replace(at, 2, std::to_string(threads));
  return text;
}

// The seek benchmark's figures: a row per state and quantile, and the same
// with playbin's decoder given the library's thread count.
struct SeekRow {
  // The state and quantile are kept beside the finished id because Seek() builds the key of the
  // bench's printed figure from them.
  std::string id, label, when, quantile;
  // Picks which of the two playbins fills the row; the library's figure is the same in both rows
  // of a pair.
  bool sameThreads;
};
// Two states, two quantiles and two thread settings make eight rows. DefineFairRows adds them to
// the table and Seek() fills them, both from this list, so the ids cannot drift apart.
std::vector<SeekRow> SeekRows(const Config& c) {
  std::vector<SeekRow> rows;
  const std::string clip = std::to_string(c.hdHeight) + "p H.264, key frames 2 s apart";
  for (const char* when : {"paused", "playing"})
    for (const char* q : {"p50", "p90"})
      for (bool same : {false, true}) {
        // For example "seek_paused_p90_same", or "seek_paused_p90" for playbin with its own
        // threads.
        const std::string id = std::string("seek_") + when + "_" + q + (same ? "_same" : "");
        // The state is made a std::string first: comparing the bare pointers would compare
        // addresses, not text.
        std::string label = std::string("seek ") + (std::string(when) == "paused" ? "while paused" : "while playing") +
                            ", call → that frame on screen, " + clip + ", " + q + " ms";
        label += same ? " (playbin: windowplay's decoder threads)" : " (playbin: its own threads)";
        rows.push_back({id, label, when, q, same});
      }
  return rows;
}

// Runs the fair group's children and files their figures. The jobs it hands out hold a plain
// pointer to it and it holds a reference to the Config, so both must outlive the last job.
class FairRunner : Runs {
 public:
  FairRunner(Table& table, const Config& config, PixelWatch& screen)
      : Runs(table, screen), c_(config), clips_(FairClips(config)) {}

  // Five jobs a clip (three subjects playing, two decode floors), then one for seeking and perhaps
  // one for the soak: with seven clips, 36 or 37. Each lambda copies its clip and captures this.
  std::vector<std::function<void()>> Jobs() {
    std::vector<std::function<void()>> jobs;
    for (const FairClip& clip : clips_) {
      for (Column col : {kWindowplay, kPlaybin, kMpv})
        jobs.push_back([this, clip, col] { Play(clip, col); });
      jobs.push_back([this, clip] { Floor(clip, kWindowplay); });
      jobs.push_back([this, clip] { Floor(clip, kPlaybin); });
    }
    jobs.push_back([this] { Seek(); });
    // The same condition guards the soak rows in DefineFairRows; change both together, or rows and
    // jobs no longer match.
    if (c_.soakSeconds > 0) jobs.push_back([this] { Soak(); });
    return jobs;
  }

 private:
  // Playing takes the clip's own length, so the limit grows with it: a 20 s clip gets 60 s for
  // start, playing and exit.
  double Timeout() const { return c_.fairSeconds + 40; }

  // The rows Play() must fill for a clip, used to give each of them a reason when the run fails.
  // The floor row is left out because Floor() fills it. A row added to Play() belongs here and in
  // DefineFairRows too.
  static std::vector<std::string> RowsOf(const FairClip& clip) {
    const std::string p = Prefix(clip);
    std::vector<std::string> ids;
    if (clip.video()) {
      ids = {p + "first", p + "open_first", p + "drops"};
    } else {
      ids = {p + "playing"};
    }
    for (const char* figure : {"cpu", "threads", "switches", "rss", "pss"}) ids.push_back(p + figure);
    return ids;
  }

  // One subject plays the clip to its end, its picture into a window the
  // picture's size at the screen's corner.
  void Play(const FairClip& clip, Column col) {
    const std::vector<std::string> rows = RowsOf(clip);
    const std::string p = Prefix(clip);
    const std::string file = c_.fairDir + "/" + clip.file;
    // The centre of the picture, in root window coordinates: the window sits at the screen's
    // corner, so a 1920x1080 clip is watched at (960, 540).
    PixelTarget target;
    target.x = clip.width / 2;
    target.y = clip.height / 2;
    target.r = c_.colour[0];
    target.g = c_.colour[1];
    target.b = c_.colour[2];
    if (clip.video() && !screen_.usable()) return FailAll(rows, col, "no X display");
    // Null for a sound-only clip: Run() then has no earlier window to wait for and no first frame
    // is looked for.
    const PixelTarget* watch = clip.video() ? &target : nullptr;
    // A sound-only clip is 0 x 0, which still gives 1 because the count is clamped.
    const int threads = DecoderThreadsFor(clip.width, clip.height);
    ChildResult r;
    if (col == kWindowplay) {
      Args a = {c_.binDir + "/wp_bench_host", "play", file};
      if (clip.video()) a.insert(a.end(), {"--window", Size(clip.width, clip.height)});
      r = Run(a, Timeout(), true, watch);
    } else if (col == kPlaybin) {
      if (!haveGst_) return FailAll(rows, col, "gst-launch-1.0 not installed");
      r = Run(PlaybinArgs(file, clip.video() ? "ximagesink" : "fakevideosink", "pulsesink"),
              Timeout(), true, watch);
    } else {
      if (!haveMpv_) return FailAll(rows, col, "mpv not installed");
      r = Run({"mpv", "--no-config", "--vo=x11", "--ao=pulse", "--geometry=+0+0",
               "--osd-level=0", "--no-osc", "--no-input-default-bindings", "--really-quiet",
               "--audio-display=no", "--vd-lavc-threads=" + std::to_string(threads),
               "--script=" + c_.sourceDir + "/mpv_report.lua", file},
              Timeout(), true, watch);
    }
    // A failed run leaves no partial figures: all the clip's rows in this column get the same
    // reason.
    if (!r.ok) return FailAll(rows, col, r.failure);
    // Divided by the media's length, not the run's: 5 CPU seconds over a 20 s clip give 0.25.
    // Start-up and exit are thus part of the figure.
    t_.Sample(p + "cpu", col, r.cpuSec / c_.fairSeconds);
    t_.Sample(p + "threads", col, r.maxThreads);
    t_.Sample(p + "switches", col, r.contextSwitches / c_.fairSeconds);
    t_.Sample(p + "rss", col, r.maxRssMb);
    if (r.maxPssMb > 0)
      t_.Sample(p + "pss", col, r.maxPssMb);
    else
      t_.Missing(p + "pss", col, "smaps_rollup unreadable");
    const char* noFrame = "the picture never showed";
    double dropped = 0;
    // A time that was never taken is negative, and SampleMs then records the reason instead of a
    // figure.
    if (clip.video()) SampleMs(p + "first", col, r.spawnNs, r.firstFrameNs, noFrame);
    if (col == kWindowplay) {
      if (clip.video()) {
        SampleMs(p + "open_first", col, r.Mark("open"), r.firstFrameNs, noFrame);
        if (r.Value("dropped", &dropped)) t_.Sample(p + "drops", col, dropped);
        // Called whether or not a count was sampled just above, as in the mpv branch and in
        // Seek().
        t_.Missing(p + "drops", col, "the drop counter saw no message");
      } else {
        SampleMs(p + "playing", col, r.spawnNs, r.Mark("playing"), "no Playing mark");
      }
    } else if (col == kPlaybin) {
      if (clip.video()) {
        // There is no open call to mark in gst-launch, so the moment its line about PAUSED arrived
        // takes that place.
        SampleMs(p + "open_first", col, r.LineTime(kPausedLine), r.firstFrameNs, noFrame);
        // Needs no reason for a missing count: without QoS messages the total is 0.
        t_.Sample(p + "drops", col, GstDropped(r));
      } else {
        SampleMs(p + "playing", col, r.spawnNs, r.LineTime(kPlayingLine), "no PLAYING line");
      }
    } else {
      if (clip.video()) {
        t_.Missing(p + "open_first", col, "mpv has no open call to time from");
        if (r.Value("dropped", &dropped)) t_.Sample(p + "drops", col, dropped);
        t_.Missing(p + "drops", col, "the mpv script printed no count");
      } else {
        SampleMs(p + "playing", col, r.spawnNs, r.LineTime("wp playing"), "no playing line");
      }
    }
  }

  // Demuxing and decoding the clip flat out, with what each subject decodes
  // it with: the floor under its CPU figure.
  void Floor(const FairClip& clip, Column col) {
    const std::string id = Prefix(clip) + "floor";
    // Comes before the check for gst-launch, so mpv's cell has its reason even where the floor
    // itself cannot run.
    t_.Missing(id, kMpv, "mpv has no decode-only mode to compare");
    if (!haveGst_) return t_.Missing(id, col, "gst-launch-1.0 not installed");
    const std::string& pipeline = col == kWindowplay ? clip.floorOurs : clip.floorPlaybin;
    // 0 leaves the count to playbin's decoder; the library's floor gets the count the library
    // would use. Pipelines without %T ignore both.
    const int threads = col == kWindowplay ? DecoderThreadsFor(clip.width, clip.height) : 0;
    ChildResult r = Run(LaunchArgs("filesrc location=" + c_.fairDir + "/" + clip.file + " ! " +
                                   WithThreads(pipeline, threads)),
                        Timeout(), false);
    if (!r.ok) return t_.Missing(id, col, r.failure);
    t_.Sample(id, col, r.cpuSec / c_.fairSeconds);
  }

  // The seek benchmark on the 1080p clip: the library and two playbins, one
  // with its own decoder threads and one with the library's, in one process.
  void Seek() {
    const std::vector<SeekRow> rows = SeekRows(c_);
    std::vector<std::string> ids;
    for (const SeekRow& row : rows) ids.push_back(row.id);
    // mpv takes no part in this bench, so its column gets a reason in all eight rows before
    // anything runs.
    FailAll(ids, kMpv, "mpv is not driven in process");
    // Relies on FairClips() listing the 1080p H.264 clip first; the row labels name that clip.
    const FairClip& clip = clips_.front();
    // Counts 30 frames a second, rounded to the nearest: 20 s give 600.
    const int frames = static_cast<int>(c_.fairSeconds * 30 + 0.5);
    // The key interval of 60 frames is 2 s at that rate, as the labels say. The time limit adds 2
    // s a seek: a 20 s clip with 40 seeks gets 60 + 80 = 140 s.
    ChildResult r = Run({c_.binDir + "/../seek_latency_bench", "--clip", c_.fairDir + "/" + clip.file,
                         "--window", Size(clip.width, clip.height), "--frames", std::to_string(frames),
                         "--key-interval", "60", "--bits", "10", "--strip", std::to_string(clip.height / 18),
                         "--threads", std::to_string(DecoderThreadsFor(clip.width, clip.height)),
                         "--seeks", std::to_string(c_.seeks), "--sound"},
                        Timeout() + c_.seeks * 2, true);
    if (!r.ok) {
      FailAll(ids, kWindowplay, r.failure);
      return FailAll(ids, kPlaybin, r.failure);
    }
    for (const SeekRow& row : rows) {
      // Gives keys such as "seek.windowplay.paused.p50"; a negative value there counts as no
      // figure.
      const std::string key = "." + row.when + "." + row.quantile;
      double ms = 0;
      if (r.Value("seek.windowplay" + key, &ms) && ms >= 0) t_.Sample(row.id, kWindowplay, ms);
      t_.Missing(row.id, kWindowplay, "no figure printed, or every seek missed");
      const std::string peer = row.sameThreads ? "seek.playbin_same" : "seek.playbin";
      if (r.Value(peer + key, &ms) && ms >= 0) t_.Sample(row.id, kPlaybin, ms);
      t_.Missing(row.id, kPlaybin, "no figure printed, or every seek missed");
    }
  }

  // Once, in the first round: the replays and the reopens side by side, each
  // a process of its own playing the 1080p clip into its window.
  void Soak() {
    // The job is in the list of every round, but only its first call gets past this line.
    if (std::exchange(soaked_, true)) return;
    const FairClip& clip = clips_.front();
    const char* kinds[] = {"replays", "reopens"};
    ChildResult results[2];
    std::thread runs[2];
    // Each thread takes its own copy of k, since the loop changes it, and writes only results[k],
    // so no lock is needed.
    for (int k = 0; k < 2; ++k)
      runs[k] = std::thread([&, k] {
        results[k] = Run({c_.binDir + "/wp_bench_host", "soak", c_.fairDir + "/" + clip.file,
                          std::to_string(c_.soakSeconds), kinds[k], "--window",
                          Size(clip.width, clip.height)},
                         c_.soakSeconds + 120, true);
      });
    // Both must be joined before the results are read, and before the arrays the threads refer to
    // go away.
    for (std::thread& run : runs) run.join();
    for (int k = 0; k < 2; ++k) {
      const std::string id = std::string("soak_") + kinds[k];
      for (Column col : {kPlaybin, kMpv}) t_.Missing(id, col, "the library's own figure");
      double minute = 0, end = 0;
      if (!results[k].ok) {
        t_.Missing(id, kWindowplay, results[k].failure);
      } else if (results[k].Value("rss.minute_mb", &minute) && results[k].Value("rss.end_mb", &end)) {
        // Growth after the first minute, which leaves start-up memory out: 180 MB then and 192 MB
        // at the end give 12. It is negative if the process shrank.
        t_.Sample(id, kWindowplay, end - minute);
      } else {
        t_.Missing(id, kWindowplay, "no RSS printed");
      }
    }
  }

  const Config& c_;
  // The order matters: Seek() and Soak() take the first one.
  const std::vector<FairClip> clips_;
  bool soaked_ = false;
};

}  // namespace

// Rounds the number of half 1080p pictures up, then clamps it: 1280x720 gives 1, 1920x1080 gives
// 2, and 3840x2160 would need 8 but gets 4.
int DecoderThreadsFor(int width, int height) {
  // Widened before multiplying, so a large size cannot overflow an int.
  const long long pixels = static_cast<long long>(width) * height;
  const long long half1080p = 1920LL * 1088 / 2;
  return static_cast<int>(std::clamp<long long>((pixels + half1080p - 1) / half1080p, 1, 4));
}

// Builds the clips with their labels from the configured heights. In the pipelines "d." names the
// demuxer, so the picture and the sound each take a branch of it behind a queue, and %T stays
// until Floor() knows the count.
std::vector<FairClip> FairClips(const Config& c) {
  // The sound beside a picture, and its decoders: the same for every subject.
  const std::string aac = " d. ! queue ! aacparse ! avdec_aac ! fakesink sync=false";
  const std::string opus = " d. ! queue ! opusparse ! opusdec ! fakesink sync=false";
  // Without sync the sink does not wait for the clock, so a floor run goes as fast as the decoders
  // allow.
  const std::string sink = " ! fakesink sync=false";
  const std::string hd = std::to_string(c.hdHeight) + "p", uhd = std::to_string(c.uhdHeight) + "p",
                    sd = std::to_string(c.sdHeight) + "p";
  // Keep the H.264 clip first for Seek() and Soak(). An empty last field means playbin decodes
  // with the same elements.
  std::vector<FairClip> clips = {
      {"h264", "h264_1080p.mp4", hd + " H.264 High 8 Mb/s + AAC", c.hdWidth, c.hdHeight,
       "qtdemux name=d d. ! queue ! h264parse ! avdec_h264 max-threads=%T" + sink + aac, ""},
      {"hevc", "hevc_4k.mp4", uhd + " HEVC 20 Mb/s + AAC", c.uhdWidth, c.uhdHeight,
       "qtdemux name=d d. ! queue ! h265parse ! avdec_h265 max-threads=%T" + sink + aac, ""},
      {"vp9", "vp9_1080p.webm", hd + " VP9 + Opus", c.hdWidth, c.hdHeight,
       "matroskademux name=d d. ! queue ! vp9parse ! vp9dec threads=%T" + sink + opus, ""},
      {"av1", "av1_720p.webm", sd + " AV1 + Opus", c.sdWidth, c.sdHeight,
       "matroskademux name=d d. ! queue ! av1parse ! av1dec" + sink + opus, ""},
      // The library decodes MP3 with mpg123; playbin's decoder bin takes libav's.
      {"mp3", "music.mp3", "MP3 320k, the sound alone", 0, 0,
       "mpegaudioparse ! mpg123audiodec" + sink, "mpegaudioparse ! avdec_mp3" + sink},
      {"flac", "music.flac", "FLAC, the sound alone", 0, 0, "flacparse ! flacdec" + sink, ""},
      {"vorbis", "music.ogg", "Ogg Vorbis, the sound alone", 0, 0,
       "oggdemux ! vorbisparse ! vorbisdec" + sink, ""},
  };
  for (FairClip& clip : clips) {
    if (clip.floorPlaybin.empty()) clip.floorPlaybin = clip.floorOurs;
    // Automatic threads: max-threads=0, threads=0.
  }
  return clips;
}

// Adds the rows that FairRunner fills. wp_bench --check calls it as well without running anything,
// so it may depend on the options alone.
void DefineFairRows(Table& t, const Config& c) {
  const std::string seconds = std::to_string(static_cast<int>(c.fairSeconds + 0.5));
  for (const FairClip& clip : FairClips(c)) {
    const std::string p = Prefix(clip), l = clip.label + ": ";
    t.Section("Fair: " + clip.label + ", " + seconds + " s, with its sound into a PulseAudio null sink" +
              (clip.video() ? ", into a window the picture's size" : ""));
    if (clip.video()) {
      t.Add(p + "first", l + "spawn → first frame on screen, ms", 1);
      t.Add(p + "open_first",
            l + "open → first frame on screen (windowplay: letsplayfile called; playbin: PAUSED asked), ms", 1);
    } else {
      t.Add(p + "playing", l + "spawn → playing (mpv: playback started), ms", 1);
    }
    t.Add(p + "cpu", l + "CPU s per media s, the whole process spawn to exit" + kWithThreads, 4);
    t.Add(p + "floor", l + "decode-only floor, CPU s per media s (windowplay: its decoders and threads)", 4);
    t.Add(p + "threads", l + "threads, peak", 0);
    t.Add(p + "switches", l + "context switches per media s, every thread", 0);
    t.Add(p + "rss", l + "max RSS MB", 1);
    t.Add(p + "pss", l + "peak PSS MB", 1);
    if (clip.video()) t.Add(p + "drops", l + "frames dropped", 0);
  }
  t.Section("Fair: seeking, the " + std::to_string(c.hdHeight) + "p H.264 clip into a window its size, with sound");
  for (const SeekRow& row : SeekRows(c)) t.Add(row.id, row.label, 1);
  if (c.soakSeconds > 0) {
    // Rounded to whole minutes for the label only: 600 s read as 10, 90 s as 2.
    const std::string minutes = std::to_string(static_cast<int>(c.soakSeconds / 60 + 0.5));
    t.Section("Fair: " + minutes + " min of one player, the " + std::to_string(c.hdHeight) +
              "p H.264 clip, once");
    t.Add("soak_replays", "RSS after " + minutes +
                              " min of replays (played to its end, played again) − RSS after the first minute, MB", 1);
    t.Add("soak_reopens", "RSS after " + minutes +
                              " min of reopens (closed after 2 s, opened again) − RSS after the first minute, MB", 1);
  }
}

// The jobs hold only a plain pointer to the runner. The empty derive function owns it through the
// shared_ptr, so the Group's derive must be kept until the last job has run.
Group FairGroup(Table& table, const Config& config, PixelWatch& screen) {
  auto runner = std::make_shared<FairRunner>(table, config, screen);
  return {runner->Jobs(), [runner] {}};  // the jobs use it: kept as long as they are
}

}  // namespace bench
