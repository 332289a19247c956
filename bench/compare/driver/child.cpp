/*
 * Forks and execs one command, then polls it from the calling thread until it exits or its
 * deadline passes. That loop samples /proc and the screen, while a second thread stamps the
 * child's stdout lines as they arrive. wait4 reaps the child and supplies its CPU time, peak RSS
 * and context switches. Once the reader is joined, the "wp" lines become the map that Value and
 * Mark look in, and the way the child ended decides between ok and a failure text.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "clock.h"

namespace bench {
namespace {

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
  return 0;
}

// Pss of smaps_rollup, in MB; 0 when it cannot be read.
double PssOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Pss:", 0) == 0) return atof(line.c_str() + 4) / 1024.0;  // kB
  return 0;
}

// Newlines and bars become spaces, so the result is one line; with a limit of 120, a text of 300
// bytes is cut to what follows byte 180.
std::string TailOf(const std::string& path, size_t bytes) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.size() > bytes) text = text.substr(text.size() - bytes);
  for (char& c : text)
    if (c == '\n' || c == '|') c = ' ';
  return text;
}

}  // namespace

int64_t ChildResult::LineTime(const std::string& prefix) const {
  for (const Line& line : lines)
    if (line.text.rfind(prefix, 0) == 0) return line.ns;
  return -1;
}

// Needs at least one character that strtod can use: "12ms" yields 12 and true, "none" yields false
// with *out set to 0. An absent key leaves *out untouched.
bool ChildResult::Value(const std::string& key, double* out) const {
  auto it = values.find(key);
  if (it == values.end()) return false;
  char* end = nullptr;
  *out = strtod(it->second.c_str(), &end);
  return end && end != it->second.c_str();
}

int64_t ChildResult::Mark(const std::string& name) const {
  double ns = 0;
  return Value("mark." + name, &ns) ? static_cast<int64_t>(ns) : -1;
}

bool OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

ChildResult RunChild(const ChildSpec& command, PixelWatch* screen) {
  ChildResult result;
  int out[2];
  // Close-on-exec drops both pipe ends in the child at exec; the copy dup2 puts on its stdout does
  // not inherit the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.failure = "pipe failed";
    return result;
  }
  char errPath[] = "/tmp/wp-bench-stderr.XXXXXX";
  int errFd = mkstemp(errPath);

  // Everything the child needs is made before fork: it only execs.
  std::vector<char*> args;
  for (const std::string& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  result.spawnNs = NowNs();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (errFd >= 0) dup2(errFd, STDERR_FILENO);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (!command.sound) unsetenv("PULSE_SERVER");
    execvp(args[0], args.data());
    // _exit skips the stdio flush and exit handlers inherited from the driver; 127 is read below
    // as a missing program.
    _exit(127);
  }
  // While the parent holds a write end, the reader can never see end of file and the join below
  // would hang.
  close(out[1]);
  if (devnull >= 0) close(devnull);
  if (pid < 0) {
    close(out[0]);
    result.failure = "fork failed";
    return result;
  }

  std::mutex linesMutex;
  // Drains the pipe during the run, since a full pipe would block the child and distort its
  // timing.
  std::thread reader([&] {
    FILE* f = fdopen(out[0], "r");
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
      const int64_t t = NowNs();
      std::string text(buf, n);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::lock_guard<std::mutex> lock(linesMutex);
      result.lines.push_back({t, text});
    }
    free(buf);
    fclose(f);
  });

  const int64_t deadline = result.spawnNs + static_cast<int64_t>(command.timeoutSec * 1e9);
  int status = 0;
  struct rusage usage = {};
  bool exited = false, timedOut = false;
  bool watching = command.watch && screen && screen->usable();
  int64_t nextThreadSample = 0, nextPssSample = 0;
  while (!exited) {
    const int64_t now = NowNs();
    if (now >= nextThreadSample) {
      int threads = ThreadsOf(pid);
      if (threads > result.maxThreads) result.maxThreads = threads;
      nextThreadSample = now + 50 * kMsNs;
    }
    // Less often: the kernel walks the child's whole address space for it.
    if (now >= nextPssSample) {
      result.maxPssMb = std::max(result.maxPssMb, PssOf(pid));
      nextPssSample = now + 250 * kMsNs;
    }
    if (watching) {
      if (screen->Matches(*command.watch)) {
        result.firstFrameNs = NowNs();
        watching = false;
      }
    }
    // The pid stays valid for the /proc samples until the child is reaped, and only then is usage
    // filled in.
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      exited = true;
      break;
    }
    if (now >= deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      exited = timedOut = true;
      break;
    }
    // The sleep is finer while the first frame is awaited, as the gap between passes limits how
    // precise firstFrameNs is.
    usleep(watching ? 250 : 2000);
  }
  reader.join();
  if (errFd >= 0) close(errFd);

  result.cpuSec = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
  result.maxRssMb = usage.ru_maxrss / 1024.0;  // kB on Linux
  result.contextSwitches = static_cast<double>(usage.ru_nvcsw) + usage.ru_nivcsw;
  for (const ChildResult::Line& line : result.lines) {
    if (line.text.rfind("wp ", 0) != 0) continue;
    std::istringstream words(line.text.substr(3));
    std::string key, value;
    // A repeated key keeps its last value, and a line with a key alone is dropped.
    if (words >> key >> value) result.values[key] = value;
  }
  // Tested first because the timeout's own SIGKILL would otherwise be reported as a death by
  // signal.
  if (timedOut) {
    result.failure =
        "timed out after " + std::to_string(static_cast<int>(command.timeoutSec)) + " s";
  } else if (WIFSIGNALED(status)) {
    result.failure = std::string("killed by signal ") + strsignal(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == 127) {
    result.failure = command.argv[0] + " not found";
  } else if (WEXITSTATUS(status) != 0) {
    auto it = result.values.find("error");
    result.failure = "exit " + std::to_string(WEXITSTATUS(status)) +
                     (it != result.values.end() ? ": " + it->second : ": " + TailOf(errPath, 120));
  } else {
    result.ok = true;
  }
  unlink(errPath);
  return result;
}

}  // namespace bench
