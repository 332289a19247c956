// The mutation run: makes hostile files from seed clips and has each one
// played by wp_play_case in a process of its own, several at a time, each
// under a watchdog. A crash, a hang, a broken promise or a sanitizer report
// fails the run and is reported with the case's seed and index, which make
// the same file again.
//
//   wp_fuzz_files --media DIR --player PATH [--seed N] [--cases N] [--first N]
//                 [--jobs N] [--timeout S] [--seconds S] [--work DIR] [--window]
//                 [--private-display] [--only INDEX]
//
// --window plays each case into a window; --private-display puts those
// windows on an Xvfb of the run's own, away from the tests that count the
// shared display's windows. This process never starts the platform: it
// only forks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mutate.h"
#include "support/x_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults for the command line, which Parse overwrites field by field; only `media` and `player`
// have none and must be given.
struct Options {
  std::string media;
  std::string player;
  std::string work = "hostile-files";
  std::vector<std::string> seeds = {"av_faststart.mp4", "two_audio.mkv", "tone.wav"};
  // A fixed default, so two runs without --seed make the same files from the same seed clips.
  uint64_t seed = 20261222;
  uint64_t first = 0;
  uint64_t cases = 300;
  // Zero or less means one job per hardware thread, filled in by main.
  int jobs = 0;
  double timeout = 60;  // per case: opening, up to `seconds` of playing, closing
  double seconds = 10;
  bool window = false;
  bool privateDisplay = false;
  // Negative means no single case was asked for; an index of 0 or more replaces the whole range.
  long long only = -1;
};

// What became of one case.
// Closed: opened, then failed and closed itself.
enum class Outcome {
  // The order is relied on twice: IsFailure takes Crash and everything after it as a failure, and
  // the values index kOutcomeNames and the columns of `counts`. A new outcome needs its place on
  // the right side of Crash, a name at the same position and a larger kOutcomes.
  OpenFailed, Ended, Closed, StillPlaying, StuckOpening, Crash, Hang, Broken, Sanitizer
};
const char* const kOutcomeNames[] = {"open failed", "ended",         "closed",
                                     "still playing", "stuck opening", "crash",
                                     "hang",        "broken",        "sanitizer"};
constexpr int kOutcomes = 9;

bool IsFailure(Outcome o) { return o >= Outcome::Crash; }

// The cases running, for a driver that is itself stopped (CTest's timeout):
// each runs in a process group of its own, which would outlive it.
const int kMaxJobs = 256;
// One slot per running case, holding its pid, with 0 for a free slot. The signal handler reads
// these while main writes them, hence volatile sig_atomic_t.
volatile sig_atomic_t g_running[kMaxJobs];
volatile sig_atomic_t g_xvfb = 0;

// Signal handler, so it keeps to kill and _exit and leaves the work files where they are. SIGTERM,
// for example, ends the driver with 128 + 15 = 143.
void StopAll(int signal) {
  // The test for > 0 matters: negating a free slot gives kill(0, ...), which would hit the
  // driver's own process group.
  for (int i = 0; i < kMaxJobs; ++i)
    if (g_running[i] > 0) kill(-g_running[i], SIGKILL);
  if (g_xvfb > 0) kill(g_xvfb, SIGTERM);
  _exit(128 + signal);
}

// One case from fork to result. `file` and `log` are paths in the work directory that `finish`
// removes; `what` names the seed clip and the mutation for the failure message.
struct Job {
  pid_t pid = 0;
  uint64_t index = 0;
  wp::fuzz::Kind kind = wp::fuzz::Kind::BitFlip;
  std::string file, log, what;
  Clock::time_point started;
};

// Keeps the dot, so "two_audio.mkv" gives ".mkv", and gives an empty string for a name without
// one.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// Replaces what `out` held. An empty file still counts as read; false means it could not be
// opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// A file that cannot be opened reads as empty text, which Classify then treats as a log without a
// result line.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the player on the case's file and returns its pid, or -1 when fork fails. The arguments
// are built before the fork, and `seconds` is a named string because `args` keeps only pointers
// into it.
pid_t Spawn(const Options& o, const Job& job) {
  std::string seconds = std::to_string(o.seconds);
  std::vector<const char*> args = {o.player.c_str(), "--seconds", seconds.c_str()};
  if (o.window) args.push_back("--window");
  args.push_back(job.file.c_str());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // the watchdog ends the case with whatever it started
    // Standard output and error share one log, since Classify looks there for both the result line
    // and the error message.
    int fd = open(job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execv(args[0], const_cast<char* const*>(args.data()));
    // Reached only when execv fails. Classify finds 127 outside its 3 to 7 range and reports a
    // crash, so a wrong --player path shows up as failures.
    _exit(127);
  }
  return pid;
}

// The stacks of a hung case, for its log, when gdb is there to take them.
void DumpStacks(pid_t pid, const std::string& log) {
  if (access("/usr/bin/gdb", X_OK) != 0) return;
  std::string command = "/usr/bin/gdb -p " + std::to_string(pid) +
                        " -batch -ex 'thread apply all bt' >>'" + log + "' 2>&1";
  if (std::system(command.c_str()) != 0) return;
}

// Turns a wait status and the log into an outcome, from the strongest evidence down: a signal,
// then the exit code, then the result line. `detail` gets the text for the failure message or, for
// a failed open, the key it is counted under.
Outcome Classify(int status, const std::string& log, std::string* detail) {
  if (WIFSIGNALED(status)) {
    *detail = std::string("signal ") + strsignal(WTERMSIG(status));
    return Outcome::Crash;
  }
  int code = WEXITSTATUS(status);
  std::string text = ReadText(log);
  // Tested before the general nonzero case, which would otherwise file it under Crash.
  if (code == 66) {
    *detail = "sanitizer report";
    return Outcome::Sanitizer;
  }
  if (code != 0) {
    size_t at = text.find("wp_play_case: ");
    *detail = at == std::string::npos ? "exit " + std::to_string(code)
                                      : text.substr(at, text.find('\n', at) - at);
    // Exit codes 3 to 7 count as a broken promise; any other nonzero code, such as 1 or 127,
    // counts as a crash.
    return code >= 3 && code <= 7 ? Outcome::Broken : Outcome::Crash;
  }
  size_t at = text.find("open=0x");
  if (at == std::string::npos) {
    *detail = "no result line";
    return Outcome::Broken;
  }
  // Skips the five characters of "open=" and takes the next ten: "open=0x80004005 ..." gives
  // "0x80004005".
  std::string line = text.substr(at, text.find('\n', at) - at);
  *detail = line.substr(5, 10);  // the result code
  // A line without an end field is a clip that never opened. Any end value not matched below falls
  // through to StillPlaying.
  if (line.find(" end=") == std::string::npos) return Outcome::OpenFailed;
  if (line.find("end=stopped") != std::string::npos) return Outcome::Ended;
  if (line.find("end=closed") != std::string::npos) return Outcome::Closed;
  if (line.find("end=opening") != std::string::npos) return Outcome::StuckOpening;
  return Outcome::StillPlaying;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own `i`, so the value is not parsed as an option next. A missing value
    // reads as an empty string, which the number options turn into 0.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--media") o->media = value();
    else if (a == "--player") o->player = value();
    else if (a == "--work") o->work = value();
    else if (a == "--seed") o->seed = std::strtoull(value().c_str(), nullptr, 0);
    else if (a == "--first") o->first = std::strtoull(value().c_str(), nullptr, 0);
    else if (a == "--cases") o->cases = std::strtoull(value().c_str(), nullptr, 0);
    else if (a == "--jobs") o->jobs = std::atoi(value().c_str());
    else if (a == "--timeout") o->timeout = std::atof(value().c_str());
    else if (a == "--seconds") o->seconds = std::atof(value().c_str());
    else if (a == "--only") o->only = std::atoll(value().c_str());
    else if (a == "--window") o->window = true;
    else if (a == "--private-display") o->privateDisplay = true;
    else return false;
  }
  // False here, or on an unknown option above, makes main print the usage and exit with 2.
  return !o->media.empty() && !o->player.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: wp_fuzz_files --media DIR --player PATH [--seed N] [--cases N] "
                 "[--first N] [--jobs N] [--timeout S] [--seconds S] [--work DIR] [--window] "
                 "[--private-display] [--only INDEX]\n");
    return 2;
  }
  if (o.jobs <= 0) o.jobs = static_cast<int>(std::thread::hardware_concurrency());
  // g_running has kMaxJobs slots, so with this cap a newly started case finds a free one.
  if (o.jobs > kMaxJobs) o.jobs = kMaxJobs;
  signal(SIGTERM, StopAll);
  signal(SIGINT, StopAll);
  std::vector<wp::fuzz::Seed> seeds;
  // Mutate picks a seed by its position in this list, so changing the names or their order changes
  // the file a given index makes.
  for (const std::string& name : o.seeds) {
    wp::fuzz::Seed seed{name, {}};
    if (!ReadFile(o.media + "/" + name, &seed.bytes)) {
      std::fprintf(stderr, "wp_fuzz_files: cannot read %s/%s\n", o.media.c_str(), name.c_str());
      return 2;
    }
    seeds.push_back(std::move(seed));
  }
  uint64_t begin = o.first, end = o.first + o.cases;
  if (o.only >= 0) {
    begin = static_cast<uint64_t>(o.only);
    end = begin + 1;
  }
  fs::create_directories(o.work + "/failures");
  // -noreset: the server must not reset between two cases' connections.
  std::unique_ptr<wp::test::PrivateXServer> xvfb;
  if (o.window && o.privateDisplay) {
    xvfb = std::make_unique<wp::test::PrivateXServer>("1280x720x24", true);
    if (xvfb->display().empty()) {
      std::fprintf(stderr, "wp_fuzz_files: could not start Xvfb\n");
      return 2;
    }
    // Set before the first fork, so the cases inherit it.
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    g_xvfb = xvfb->pid();
  }

  std::map<std::string, int> codes;  // failed opens by result code
  int counts[wp::fuzz::kKinds][kOutcomes] = {};
  int failures = 0;
  std::vector<Job> running;
  uint64_t next = begin;
  const auto runStart = Clock::now();

  // Books a case that has already been reaped: counts it, reports a failure, then copies and
  // removes its files. The log must be read and copied before the removal at the end.
  auto finish = [&](Job& job, Outcome outcome, const std::string& detail) {
    counts[static_cast<int>(job.kind)][static_cast<int>(outcome)]++;
    if (outcome == Outcome::OpenFailed) codes[detail]++;
    // A case run with --only is kept even when it passes, so its file can be looked at.
    bool keep = IsFailure(outcome) || o.only >= 0;
    if (IsFailure(outcome)) {
      ++failures;
      std::fprintf(stderr,
                   "FAIL case %llu (%s, %s): %s: %s\n  reproduce: wp_fuzz_files --media %s "
                   "--player %s --seed %llu --only %llu%s\n  file and log: %s/failures/\n",
                   static_cast<unsigned long long>(job.index), wp::fuzz::KindName(job.kind),
                   job.what.c_str(), kOutcomeNames[static_cast<int>(outcome)], detail.c_str(),
                   o.media.c_str(), o.player.c_str(), static_cast<unsigned long long>(o.seed),
                   static_cast<unsigned long long>(job.index), o.window ? " --window" : "",
                   o.work.c_str());
    }
    if (o.only >= 0) std::fputs(ReadText(job.log).c_str(), stdout);
    if (keep) {
      std::error_code ignored;
      fs::copy_file(job.file, o.work + "/failures/" + fs::path(job.file).filename().string(),
                    fs::copy_options::overwrite_existing, ignored);
      fs::copy_file(job.log, o.work + "/failures/" + fs::path(job.log).filename().string(),
                    fs::copy_options::overwrite_existing, ignored);
    }
    fs::remove(job.file);
    fs::remove(job.log);
  };

  while (next < end || !running.empty()) {
    while (next < end && static_cast<int>(running.size()) < o.jobs) {
      // Depends only on the seeds, the run seed and the index, not on timing or the number of
      // jobs; that is what lets --only make the same file again.
      wp::fuzz::Mutant m = wp::fuzz::Mutate(seeds, o.seed, next);
      Job job;
      job.index = next++;
      job.kind = m.kind;
      job.what = seeds[m.seed].name + ": " + m.how;
      std::string base = o.work + "/case-" + std::to_string(job.index);
      job.file = base + Extension(seeds[m.seed].name);
      job.log = base + ".log";
      // The stream is a temporary, closed at the end of this statement, so the file is fully
      // written before Spawn starts its reader.
      std::ofstream(job.file, std::ios::binary)
          .write(reinterpret_cast<const char*>(m.bytes.data()),
                 static_cast<std::streamsize>(m.bytes.size()));
      job.started = Clock::now();
      job.pid = Spawn(o, job);
      if (job.pid < 0) {
        std::perror("wp_fuzz_files: fork");
        return 2;
      }
      running.push_back(job);
      for (int slot = 0; slot < kMaxJobs; ++slot)
        if (g_running[slot] == 0) {
          g_running[slot] = job.pid;
          break;
        }
    }
    bool reaped = false;
    for (size_t i = 0; i < running.size();) {
      Job& job = running[i];
      int status = 0;
      pid_t done = waitpid(job.pid, &status, WNOHANG);
      // Only a case still running can be overdue; one that ended by itself after its time is
      // judged by its exit status instead.
      bool overdue = done == 0 && Clock::now() - job.started >
                                      std::chrono::duration<double>(o.timeout);
      if (done == 0 && !overdue) {
        ++i;
        continue;
      }
      if (overdue) {
        // The stacks must be taken before the kill, while there is still a process to attach to.
        DumpStacks(job.pid, job.log);
        kill(-job.pid, SIGKILL);
        // Blocks until the killed case is reaped, so that it leaves no zombie.
        waitpid(job.pid, &status, 0);
        finish(job, Outcome::Hang, "no end after " + std::to_string(o.timeout) + " s");
      } else {
        std::string detail;
        Outcome outcome = Classify(status, job.log, &detail);
        kill(-job.pid, SIGKILL);  // anything the case left behind
        finish(job, outcome, detail);
      }
      // Cleared so the slot can be used again and StopAll no longer signals a pid the system may
      // reuse. It must come before the erase, because `job` refers into `running`.
      for (int slot = 0; slot < kMaxJobs; ++slot)
        if (g_running[slot] == job.pid) g_running[slot] = 0;
      // The next job moves into position i, so the index is not advanced here.
      running.erase(running.begin() + static_cast<long>(i));
      reaped = true;
    }
    // Sleeps only when no case ended; otherwise the loop goes straight back to fill the free
    // places.
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Cleared before the server is stopped, so a signal arriving later does not reach a pid that is
  // no longer its own.
  g_xvfb = 0;
  xvfb.reset();
  double wall = std::chrono::duration<double>(Clock::now() - runStart).count();
  std::printf("hostile files: seed %llu, cases %llu..%llu, %d at a time, %.0f s\n",
              static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(begin),
              static_cast<unsigned long long>(end - 1), o.jobs, wall);
  std::printf("%-9s %6s", "kind", "tried");
  for (const char* name : kOutcomeNames) std::printf(" %14s", name);
  std::printf("\n");
  for (int k = 0; k < wp::fuzz::kKinds; ++k) {
    int tried = 0;
    for (int c : counts[k]) tried += c;
    std::printf("%-9s %6d", wp::fuzz::KindName(static_cast<wp::fuzz::Kind>(k)), tried);
    for (int c : counts[k]) std::printf(" %14d", c);
    std::printf("\n");
  }
  std::printf("failed opens by result:");
  for (const auto& [code, n] : codes) std::printf(" %s x%d", code.c_str(), n);
  std::printf("\n");
  if (failures) std::printf("%d cases FAILED (see above)\n", failures);
  return failures ? 1 : 0;
}
