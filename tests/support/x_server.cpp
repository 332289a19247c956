#include "support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace wp::test {

PrivateXServer::PrivateXServer(const std::string& screen, bool noReset) {
  for (int n = 200; n < 300 && pid_ <= 0; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(socket.c_str(), F_OK) == 0 ||
        access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
      continue;
    const std::string display = ":" + std::to_string(n);
    std::vector<const char*> argv = {"Xvfb", display.c_str(), "-screen", "0", screen.c_str(),
                                     "-nolisten", "tcp"};
    if (noReset) argv.push_back("-noreset");
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "Xvfb", &files, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed) return;
    bool exited = false;
    for (int i = 0; i < 100 && !exited && access(socket.c_str(), F_OK) != 0; ++i) {
      exited = waitpid(pid, nullptr, WNOHANG) == pid;
      if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited && access(socket.c_str(), F_OK) == 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      pid_ = pid;
      display_ = display;
    } else if (!exited) {  // another server took the number, or this one never came up
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

PrivateXServer::~PrivateXServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void PrivateXServer::Stop() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PrivateXServer::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

}  // namespace wp::test
