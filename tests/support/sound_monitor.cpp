/*
 * Records what the sound server plays into a null sink and measures how loud it was. Create loads
 * the sink through pactl and points PULSE_SINK at it; Start reads the sink's monitor on a thread
 * that keeps one peak per block, and Stop joins that thread and hands the blocks over for HeardFor
 * and FirstHeard to judge. While the thread runs, the stop flag is how Stop reaches it.
 */
#include "support/sound_monitor.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wp::test {
namespace {

// What pactl printed, its last newline dropped; empty when it failed.
std::string Pactl(const std::string& arguments) {
  FILE* pactl = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r");
  if (!pactl) return "";
  std::string out;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pactl)) > 0;) out.append(buffer, n);
  const int status = pclose(pactl);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return status == 0 ? out : "";
}

}  // namespace

struct SoundMonitor::Recording {
  pa_simple* stream = nullptr;
  std::atomic<bool> stopping{false};
  std::vector<Block> blocks;  // the reader's until it has been joined
  std::thread reader;
};

std::unique_ptr<SoundMonitor> SoundMonitor::Create(std::string* why) {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server || !*server) {
    *why = "no sound server (PULSE_SERVER)";
    return nullptr;
  }
  // The process id in the name keeps apart the sinks of test processes that share one server.
  const std::string sink = "windowplay_heard_" + std::to_string(getpid());
  const std::string module =
      Pactl("load-module module-null-sink sink_name=" + sink + " norewinds=1");
  if (module.empty()) {
    *why = "pactl could not load a null sink on " + std::string(server);
    return nullptr;
  }
  // Set only once the sink exists, so a failed Create leaves the environment as it was.
  setenv("PULSE_SINK", sink.c_str(), 1);
  return std::unique_ptr<SoundMonitor>(new SoundMonitor(module, sink));
}

SoundMonitor::SoundMonitor(std::string module, std::string sink)
    : module_(std::move(module)), sink_(std::move(sink)) {}

SoundMonitor::~SoundMonitor() {
  // The recording ends first, since its stream reads the monitor of the sink unloaded below.
  Stop();
  unsetenv("PULSE_SINK");
  Pactl("unload-module " + module_);
}

bool SoundMonitor::Start() {
  Stop();
  constexpr uint32_t kRate = 8000;
  const pa_sample_spec spec = {PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // One block in bytes: 8000 samples a second * 2 bytes * 10 ms / 1000 = 160, so the reader takes
  // 80 mono samples at a time.
  attr.fragsize = static_cast<uint32_t>(kRate * 2 * kBlock.count() / 1000);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "windowplay tests", PA_STREAM_RECORD,
                                    (sink_ + ".monitor").c_str(), "heard", &spec, nullptr, &attr,
                                    &error);
  if (!stream) return false;
  recording_ = std::make_unique<Recording>();
  recording_->stream = stream;
  Recording* r = recording_.get();
  r->reader = std::thread([r, samples = attr.fragsize / 2] {
    std::vector<int16_t> block(samples);
    int error = 0;
    while (!r->stopping &&
           pa_simple_read(r->stream, block.data(), block.size() * sizeof block[0], &error) == 0) {
      int peak = 0;
      for (int16_t sample : block) peak = std::max(peak, std::abs(static_cast<int>(sample)));
      // Stamped after the read returns, so the time marks the end of the block, not its start.
      r->blocks.push_back({Clock::now(), peak});
    }
  });
  return true;
}

std::vector<SoundMonitor::Block> SoundMonitor::Stop() {
  if (!recording_) return {};
  recording_->stopping = true;
  // The join must come before the stream is freed and the blocks are moved, as the reader uses
  // both.
  recording_->reader.join();  // a read returns within a block
  pa_simple_free(recording_->stream);
  std::vector<Block> blocks = std::move(recording_->blocks);
  recording_.reset();
  return blocks;
}

int SinkInputsOfThisProcess() {
  FILE* pactl = popen("pactl list sink-inputs 2>/dev/null", "r");
  if (!pactl) return -1;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pactl)) > 0;) out.append(buffer, n);
  if (pclose(pactl) != 0) return -1;
  // The closing quote keeps process 12 from matching 123.
  const std::string ours = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  int count = 0;
  for (size_t at = 0; (at = out.find(ours, at)) != std::string::npos; at += ours.size()) ++count;
  return count;
}

// Loud blocks are added up wherever they lie, so gaps don't count: three loud blocks among silent
// ones give 30 ms.
std::chrono::milliseconds HeardFor(const std::vector<SoundMonitor::Block>& blocks) {
  std::chrono::milliseconds heard{0};
  for (const SoundMonitor::Block& block : blocks)
    if (block.peak >= SoundMonitor::kHeard) heard += SoundMonitor::kBlock;
  return heard;
}

SoundMonitor::Clock::time_point FirstHeard(const std::vector<SoundMonitor::Block>& blocks) {
  for (const SoundMonitor::Block& block : blocks)
    if (block.peak >= SoundMonitor::kHeard) return block.at;
  return {};
}

}  // namespace wp::test
