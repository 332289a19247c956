// Runs one peer as a child process and records what it costs, its whole
// process from spawn to exit: CPU, max RSS and context switches (wait4), its
// peak thread count and proportional set size (sampled from /proc), its
// stdout lines with their arrival times, and when a colour first showed on
// the screen.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pixel_watch.h"

namespace bench {

struct ChildSpec {
  std::vector<std::string> argv;
  double timeoutSec = 60;
  const PixelTarget* watch = nullptr;  // watch the screen for this, when set
  // Whether the sound server the driver was given (PULSE_SERVER) is the
  // child's; otherwise it has none and plays into null outputs.
  bool sound = true;
};

struct ChildResult {
  bool ok = false;         // exited on its own with status 0
  std::string failure;     // why not, for an n/a reason
  int64_t spawnNs = 0;     // CLOCK_MONOTONIC, just before fork
  int64_t firstFrameNs = -1;
  double cpuSec = 0;       // user + system
  double maxRssMb = 0;
  double maxPssMb = 0;     // peak of /proc/PID/smaps_rollup's Pss, sampled
  int maxThreads = 0;
  double contextSwitches = 0;  // voluntary and involuntary, every thread
  struct Line {
    int64_t ns;
    std::string text;
  };
  std::vector<Line> lines;
  std::map<std::string, std::string> values;  // from "wp KEY VALUE" lines

  // Arrival time of the first line starting with `prefix`; -1 if none.
  int64_t LineTime(const std::string& prefix) const;
  // A "wp" value as a number; false when absent.
  bool Value(const std::string& key, double* out) const;
  // The time of a "wp mark.NAME" line; -1 if none.
  int64_t Mark(const std::string& name) const;
};

ChildResult RunChild(const ChildSpec& command, PixelWatch* screen);

// Whether an executable of that name is on PATH.
bool OnPath(const std::string& name);

}  // namespace bench
