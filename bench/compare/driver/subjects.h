// What every group of runs shares: how the peers are started and how their
// figures go into the table.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "table.h"

namespace bench {

using Args = std::vector<std::string>;

std::string Uri(const std::string& path);
std::string Size(int w, int h);
double Ms(int64_t from, int64_t to);

// gst-launch's own lines: when it asked for PAUSED, when the preroll was done,
// when it asked for PLAYING.
extern const char* const kPausedLine;
extern const char* const kPrerolledLine;
extern const char* const kPlayingLine;

// Frames dropped, from gst-launch -m's QoS messages: each sink's last running total.
double GstDropped(const ChildResult& r);

// gst-launch-1.0 -m with `copies` playbins of `file` into these sinks.
Args PlaybinArgs(const std::string& file, const std::string& videoSink,
                 const std::string& audioSink, int copies = 1);

// A pipeline description split into gst-launch's arguments.
Args LaunchArgs(const std::string& description);

// Runs children and files their figures.
class Runs {
 public:
  Runs(Table& table, PixelWatch& screen);

 protected:
  // `sound`: the child plays into the driver's sound server.
  ChildResult Run(Args argv, double timeoutSec, bool sound, const PixelTarget* watch = nullptr);
  // Fails every listed row of a column with the run's reason.
  void FailAll(const std::vector<std::string>& ids, Column col, const std::string& why);
  void SampleMs(const std::string& id, Column col, int64_t from, int64_t to, const char* what);

  Table& t_;
  PixelWatch& screen_;
  bool haveGst_ = false;
  bool haveMpv_ = false;
};

}  // namespace bench
