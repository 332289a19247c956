// The drawing-only rows, in the order tools/bench prints them.
#include <string>

#include "experiments.h"

namespace bench {

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// id becomes part of the row ids: "webm" gives "format_webm_playing" and "format_webm_cpu".
const std::vector<FormatClip>& FormatClips() {
  static const std::vector<FormatClip> clips = {
      {"mp3", "tone.mp3", "MP3, the sound alone", false},
      {"flac", "tone.flac", "FLAC, the sound alone", false},
      {"vorbis", "tone.ogg", "Ogg Vorbis, the sound alone", false},
      {"webm", "small.webm", "WebM (VP9 + Opus), small clip into a window its size", true},
  };
  return clips;
}

// Names the rows only; no figure is measured here. The ids are the keys under which samples are
// filed, so renaming one means renaming it where it is filled. The labels follow the configured
// sizes and player counts.
void DefineRows(Table& t, const Config& c) {
  const std::string big = std::to_string(c.bigHeight) + "p";
  const std::string small = std::to_string(c.smallHeight) + "p";
  // Shared by all the windowed rows: "1080p into a 1920×1080 window" with the default sizes.
  const std::string win = big + " into a " + std::to_string(c.bigWidth) + "×" +
                          std::to_string(c.bigHeight) + " window";
  t.Section("Drawing only: flat clips (one colour, nearly all skipped blocks), no sound server, " +
            std::to_string(static_cast<int>(c.seconds + 0.5)) + " s");
  t.Add("spawn_playing", "start → Playing, " + win + ", ms", 1);
  t.Add("open_playing", "open → Playing, in process, ms", 1);
  t.Add("spawn_frame", "start → first frame on screen, ms", 1);
  t.Add("open_frame", "open → first frame on screen, ms", 1);
  t.Add("cpu_window", "CPU s per media s, " + win, 3);
  t.Add("rss_window", "max RSS MB, " + win, 1);
  t.Add("threads_window", "threads, " + win, 0);
  t.Add("drops_window", "frames dropped, " + win, 0);
  t.Add("cpu_null", "CPU s per media s, " + big + " headless", 3);
  t.Add("rss_null", "max RSS MB, " + big + " headless", 1);
  t.Add("threads_null", "threads, " + big + " headless", 0);
  t.Add("session_spawn_ready", "session alone: start → topology ready (playbin: PREROLLED), ms", 1);
  t.Add("session_open_ready",
        "session alone: resolve → topology ready, in process (playbin: PAUSED → PREROLLED), ms", 1);
  t.Add("session_cpu", "session alone: CPU s per media s, " + big + " headless", 3);
  t.Add("session_rss", "session alone: max RSS MB, " + big + " headless", 1);
  // Six rows for each player count, with ids such as "multi4_cpu". The count alone tells the sets
  // apart, so the list should name each count once.
  for (int n : c.playerCounts) {
    const std::string p = "multi" + std::to_string(n) + "_";
    const std::string l = std::to_string(n) + " × " + small + " in one process: ";
    t.Add(p + "reached", l + "players reaching Playing", 0);
    t.Add(p + "playing", l + "open → all Playing, ms", 1);
    t.Add(p + "drops", l + "frames dropped, all players", 0);
    t.Add(p + "cpu", l + "CPU s per media s per player", 3);
    t.Add(p + "rss", l + "max RSS MB per player", 1);
    t.Add(p + "threads", l + "threads", 0);
  }
  // Four calls with two quantiles each make eight rows, from "call_pause_p50" to
  // "call_position_p99".
  for (const char* call : {"pause", "play", "stop", "position"})
    for (const char* q : {"p50", "p99"})
      t.Add(std::string("call_") + call + "_" + q,
            std::string("control call returns, ") + call + " " + q + ", µs", 1);
  // The 2 in this label is fixed text. It agrees with DecoderThreadsFor() for 1920x1080 and does
  // not follow another --big size or a change to that function.
  t.Add("floor_av_cpu",
        "decode-only floor, H.264 + AAC in one pipeline (windowplay: 2 decoder threads, as it gives 1080p), "
        "CPU s per media s", 3);
  t.Add("floor_av_rss", "decode-only floor, H.264 + AAC, max RSS MB", 1);
  t.Add("floor_video_cpu", "decode-only floor, H.264 alone, CPU s per media s", 3);
  t.Add("floor_video_rss", "decode-only floor, H.264 alone, max RSS MB", 1);
  t.Add("floor_audio_cpu", "decode-only floor, AAC alone, CPU s per media s", 3);
  t.Add("floor_audio_rss", "decode-only floor, AAC alone, max RSS MB", 1);
  t.Add("above_floor_null", "CPU s per media s above the decode floor, headless", 3);
  t.Add("above_floor_window", "CPU s per media s above the decode floor, in a window", 3);
  // Walks the same list that FormatClips() gives everyone, so a clip added there gets its two rows
  // here without further change.
  for (const FormatClip& f : FormatClips()) {
    t.Add("format_" + f.id + "_playing", f.label + ": open → Playing, ms", 1);
    t.Add("format_" + f.id + "_cpu", f.label + ": CPU s per media s", 3);
  }
}

}  // namespace bench
