// What tools/bench measures: the table's rows, and the runs that fill them,
// interleaved round-robin (every subject of a group once, then again). Two
// groups: the fair one (fair.cpp: real-looking clips with their sound played
// into a PulseAudio server) and drawing only (experiments.cpp: flat clips,
// null outputs).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixel_watch.h"
#include "table.h"

namespace bench {

struct Config {
  std::string binDir;      // the bench programs
  std::string sourceDir;   // the source tree's bench/ (the mpv script)
  std::string bigFile;     // the "1080p" clip
  int bigWidth = 1920, bigHeight = 1080;
  std::string smallFile;   // the "360p" clip
  int smallWidth = 640, smallHeight = 360;
  double seconds = 10;     // both clips' duration
  uint8_t colour[3] = {0, 200, 80};  // their picture
  int reps = 3;
  int controlIterations = 4000;
  std::vector<int> playerCounts = {1, 4, 16};
  std::string formatsDir;  // the clips of FormatClips(), as long as the others

  bool fair = true, drawing = true;  // the groups to run
  std::string fairDir;     // the clips of FairClips()
  double fairSeconds = 20;
  int hdWidth = 1920, hdHeight = 1080;  // their sizes: tools/make-bench-clips
  int uhdWidth = 3840, uhdHeight = 2160;
  int sdWidth = 1280, sdHeight = 720;
  int seeks = 40;          // per subject and state, in the seek benchmark
  double soakSeconds = 0;  // the long run of replays and of reopens; 0: none
};

// A real-looking clip (tools/make-bench-clips), played with its sound.
struct FairClip {
  std::string id, file, label;
  int width = 0, height = 0;  // 0 x 0: the sound alone
  // The decode-only floor: a gst-launch pipeline after "filesrc location=F",
  // with %T for the decoder thread count, for the library's and playbin's
  // decoders (they differ where the library plugs its own).
  std::string floorOurs, floorPlaybin;
  bool video() const { return width > 0; }
};
std::vector<FairClip> FairClips(const Config& config);

// The video decoder threads the library gives a picture of that size
// (one per half a 1080p picture, 1 to 4): what the peers are given where a
// row compares them at the same count.
int DecoderThreadsFor(int width, int height);

// A clip of another container and codec (tools/make-bench-clips makes them).
struct FormatClip {
  std::string id, file, label;
  bool video;  // shown in a window of the small clip's size
};
const std::vector<FormatClip>& FormatClips();

void DefineRows(Table& table, const Config& config);      // rows.cpp: drawing only
void DefineFairRows(Table& table, const Config& config);  // fair.cpp
void RunAll(Table& table, const Config& config, PixelWatch& screen);

// A group's runs, one job per subject and figure, and the figures made
// from the others' medians once every round has run.
struct Group {
  std::vector<std::function<void()>> jobs;
  std::function<void()> derive;
};
Group DrawingGroup(Table& table, const Config& config, PixelWatch& screen);  // experiments.cpp
Group FairGroup(Table& table, const Config& config, PixelWatch& screen);     // fair.cpp

// The targets, each a ratio of two medians of this run (targets.cpp).
std::string TargetsMarkdown(const Table& table, const Config& config);

}  // namespace bench
