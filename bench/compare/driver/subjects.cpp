/*
 * Builds the command lines of the subjects, runs them and turns what they print into table
 * entries. The runners of both groups share it: they make an argument list, pass it to Run(), and
 * file the result through FailAll() or SampleMs(). Times are in nanoseconds until Ms() converts
 * them, and a negative one means the event was never seen.
 */
#include "subjects.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "clock.h"

namespace bench {

const char* const kPausedLine = "Setting pipeline to PAUSED";
const char* const kPrerolledLine = "Pipeline is PREROLLED";
const char* const kPlayingLine = "Setting pipeline to PLAYING";

// Makes the path absolute, as a file URI needs; if it cannot be resolved, the path is used as
// given.
std::string Uri(const std::string& path) {
  char real[PATH_MAX];
  return std::string("file://") + (realpath(path.c_str(), real) ? real : path.c_str());
}

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

double Ms(int64_t from, int64_t to) { return (to - from) / 1e6; }

// Takes each sink's highest count, as its messages repeat a running total, then adds up the sinks:
// 3 then 7 from one and 2 from another give 9.
double GstDropped(const ChildResult& r) {
  std::map<std::string, double> bySink;
  for (const ChildResult::Line& line : r.lines) {
    if (line.text.find("(qos)") == std::string::npos) continue;
    size_t e = line.text.find("element \"");
    size_t d = line.text.find("dropped=(guint64)");
    if (e == std::string::npos || d == std::string::npos) continue;
    std::string sink = line.text.substr(e + 9, line.text.find('"', e + 9) - e - 9);
    double dropped = atof(line.text.c_str() + d + 17);
    if (dropped > bySink[sink]) bySink[sink] = dropped;
  }
  double total = 0;  // -m prints every message: no QoS message means nothing dropped
  for (const auto& s : bySink) total += s.second;
  return total;
}

// Leaves out -q, since the state lines matched above would not be printed with it.
Args PlaybinArgs(const std::string& file, const std::string& videoSink,
                 const std::string& audioSink, int copies) {
  Args a = {"gst-launch-1.0", "-m"};
  for (int i = 0; i < copies; ++i) {
    a.push_back("playbin");
    a.push_back("uri=" + Uri(file));
    a.push_back("video-sink=" + videoSink);
    a.push_back("audio-sink=" + audioSink);
  }
  return a;
}

// Splits at spaces, skipping empty pieces. Quotes have no meaning here, so no single argument can
// contain a space.
Args LaunchArgs(const std::string& description) {
  Args a = {"gst-launch-1.0", "-q"};
  size_t start = 0, end;
  while ((end = description.find(' ', start)) != std::string::npos) {
    if (end > start) a.push_back(description.substr(start, end - start));
    start = end + 1;
  }
  if (start < description.size()) a.push_back(description.substr(start));
  return a;
}

Runs::Runs(Table& table, PixelWatch& screen) : t_(table), screen_(screen) {
  haveGst_ = OnPath("gst-launch-1.0");
  haveMpv_ = OnPath("mpv");
}

// With a target to watch, waits up to 2 s for its colour to leave the screen; otherwise the old
// picture could pass for the new first frame.
ChildResult Runs::Run(Args argv, double timeoutSec, bool sound, const PixelTarget* watch) {
  ChildSpec spec;
  spec.argv = std::move(argv);
  spec.timeoutSec = timeoutSec;
  spec.watch = watch;
  spec.sound = sound;
  if (watch) {
    // The last run's window must be gone before this one is timed.
    const int64_t until = NowNs() + 2000 * kMsNs;
    while (screen_.Matches(*watch) && NowNs() < until) usleep(2000);
  }
  return RunChild(spec, &screen_);
}

void Runs::FailAll(const std::vector<std::string>& ids, Column col, const std::string& why) {
  for (const std::string& id : ids) t_.Missing(id, col, why);
}

void Runs::SampleMs(const std::string& id, Column col, int64_t from, int64_t to,
                    const char* what) {
  if (from >= 0 && to >= 0)
    t_.Sample(id, col, Ms(from, to));
  else
    t_.Missing(id, col, what);
}

}  // namespace bench
