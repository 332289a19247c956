// The targets the fair group is held to: each a ratio of two medians of the
// same run, never a time on its own.
#include <cstdio>
#include <sstream>

#include "experiments.h"

namespace bench {
namespace {

struct Target {
  std::string label;
  std::string row;       // the figure
  Column over;           // divided by this subject's median of the row...
  std::string overRow;   // ...of this row, when another
  double most;           // met when the ratio is at most this
};

// A median as its row shows it.
std::string Figure(const Table& t, const std::string& row, Column col) {
  double v = 0;
  if (!t.Median(row, col, &v)) return "n/a";
  int decimals = 1;
  for (const Row& r : t.rows())
    if (r.id == row) decimals = r.decimals;
  char buf[32];
  snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string TargetsMarkdown(const Table& t, const Config& c) {
  std::vector<Target> targets = {
      {"1080p H.264 into a window, CPU ÷ playbin", "fair_h264_cpu", kPlaybin, "", 0.75},
      {"4K HEVC CPU ÷ playbin", "fair_hevc_cpu", kPlaybin, "", 0.85},
      {"VP9 CPU ÷ playbin", "fair_vp9_cpu", kPlaybin, "", 0.85},
      {"AV1 CPU ÷ playbin", "fair_av1_cpu", kPlaybin, "", 0.85},
      {"MP3 CPU ÷ playbin", "fair_mp3_cpu", kPlaybin, "", 1.0},
      {"FLAC CPU ÷ playbin", "fair_flac_cpu", kPlaybin, "", 1.0},
      {"Vorbis CPU ÷ playbin", "fair_vorbis_cpu", kPlaybin, "", 1.0},
  };
  for (const FairClip& clip : FairClips(c))
    targets.push_back({"threads, " + clip.id + " ÷ playbin", "fair_" + clip.id + "_threads",
                       kPlaybin, "", 1.0});
  targets.push_back({"spawn → first frame, 1080p ÷ playbin", "fair_h264_first", kPlaybin, "", 0.60});
  targets.push_back({"4K PSS ÷ mpv with the same decoder threads", "fair_hevc_pss", kMpv, "", 0.90});
  targets.push_back({"seek while paused to the frame on screen, 1080p, median ÷ playbin with the same threads",
                     "seek_paused_p50_same", kPlaybin, "", 0.50});
  targets.push_back({"seek while playing, 1080p, median ÷ playbin with the same threads",
                     "seek_playing_p50_same", kPlaybin, "", 0.50});

  // Growth in MB against 16 MB: the ratio of the growth to the bound.
  std::vector<std::pair<std::string, std::string>> soaks = {
      {"RSS after the long run of replays − after its first minute, ÷ 16 MB", "soak_replays"},
      {"RSS after the long run of reopens − after its first minute, ÷ 16 MB", "soak_reopens"}};

  std::ostringstream md;
  md << "## Targets\n\n"
     << "| target | windowplay | peer | ratio | at most | met |\n|---|---:|---:|---:|---:|---|\n";
  for (const Target& target : targets) {
    const std::string& peerRow = target.overRow.empty() ? target.row : target.overRow;
    double ours = 0, theirs = 0;
    const bool have = t.Median(target.row, kWindowplay, &ours) && t.Median(peerRow, target.over, &theirs) &&
                      theirs > 0;
    char ratio[32] = "n/a", most[32];
    if (have) snprintf(ratio, sizeof ratio, "%.2f", ours / theirs);
    snprintf(most, sizeof most, "%.2f", target.most);
    md << "| " << target.label << " | " << Figure(t, target.row, kWindowplay) << " | "
       << Figure(t, peerRow, target.over) << " | " << ratio << " | " << most << " | "
       << (!have ? "not measured" : ours / theirs <= target.most ? "yes" : "no") << " |\n";
  }
  for (const auto& [label, row] : soaks) {
    double growth = 0;
    const bool have = t.Median(row, kWindowplay, &growth);
    char ratio[32] = "n/a";
    if (have) snprintf(ratio, sizeof ratio, "%.2f", growth / 16.0);
    md << "| " << label << " | " << Figure(t, row, kWindowplay) << " | 16.0 | " << ratio
       << " | 1.00 | "
       << (!have ? "not measured (tools/bench --soak MINUTES)" : growth <= 16.0 ? "yes" : "no")
       << " |\n";
  }
  return md.str();
}

}  // namespace bench
