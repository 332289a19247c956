// What tools/bench measures: the table's rows, and the runs that fill them,
// interleaved round-robin (every subject of a group once, then again).
#pragma once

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
};

// A clip of another container and codec (tools/make-bench-clips makes them).
struct FormatClip {
  std::string id, file, label;
  bool video;  // shown in a window of the small clip's size
};
const std::vector<FormatClip>& FormatClips();

void DefineRows(Table& table, const Config& config);  // rows.cpp
void RunAll(Table& table, const Config& config, PixelWatch& screen);

}  // namespace bench
