// Sound as the sound server plays it. A null sink of the test process's own,
// reading steadily (no rewinds), is made the process's default sink
// (PULSE_SINK), so that every stream the library opens plays into it alone;
// its monitor is recorded, 10 ms at a time, as the server renders it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace wp::test {

class SoundMonitor {
 public:
  using Clock = std::chrono::steady_clock;
  struct Block {
    Clock::time_point at;  // when it was read
    int peak;              // of its samples' magnitudes, 0 to 32767
  };

  // Makes the sink on the server PULSE_SERVER names and makes it the
  // default: before the process opens any sound. Null without a server, or
  // when the sink cannot be made (`why` says). Unloads it when destroyed.
  static std::unique_ptr<SoundMonitor> Create(std::string* why);
  ~SoundMonitor();
  SoundMonitor(const SoundMonitor&) = delete;
  SoundMonitor& operator=(const SoundMonitor&) = delete;

  // Records from now on, until Stop, which returns what was read.
  bool Start();
  std::vector<Block> Stop();

  // A 0.125 full-scale tone (the format matrix's) peaks at 4096.
  static constexpr int kHeard = 1000;
  static constexpr std::chrono::milliseconds kBlock{10};

  struct Recording;

 private:
  SoundMonitor(std::string module, std::string sink);

  const std::string module_;  // pactl's index of the sink's module
  const std::string sink_;
  std::unique_ptr<Recording> recording_;
};

// This process's sink inputs on the server PULSE_SERVER names: one for each
// sound stream the process plays. -1 when pactl cannot reach it.
int SinkInputsOfThisProcess();

// How long `blocks` had sound in them, and when the first such block was
// read (Clock::time_point() if none was).
std::chrono::milliseconds HeardFor(const std::vector<SoundMonitor::Block>& blocks);
SoundMonitor::Clock::time_point FirstHeard(const std::vector<SoundMonitor::Block>& blocks);

}  // namespace wp::test
