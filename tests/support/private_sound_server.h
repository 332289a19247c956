// A PulseAudio daemon of a test's own, with one null sink, so that it can
// die under a player or a session: started at construction (ready() says
// whether it came up), killed with Kill() or at destruction.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace wp::test {

class PrivateSoundServer {
 public:
  // The null sink is loaded with `sinkArguments` ("norewinds=1", or none).
  explicit PrivateSoundServer(const std::string& sinkArguments = "") {
    char dir[] = "/tmp/windowplay-pulse-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::string load = "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1";
    std::string sink = "module-null-sink sink_name=null " + sinkArguments;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "-L", sink.c_str(), "-L", load.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && !Ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~PrivateSoundServer() {
    Kill();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  bool Ready() const {
    std::error_code ec;
    return !dir_.empty() && std::filesystem::is_socket(dir_ + "/native", ec);
  }
  // For PULSE_SERVER.
  std::string address() const { return "unix:" + dir_ + "/native"; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace wp::test
