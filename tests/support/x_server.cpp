/*
 * Runs an Xvfb child for the lifetime of the object. The constructor spawns it and reads its
 * display number from a pipe; pid_ and display_ are set together, once the whole line is in, and
 * otherwise the child is killed and reaped. Stop, Resume and the destructor act on pid_ and do
 * nothing while it is 0.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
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
  // Xvfb takes a free display number itself and writes it to descriptor 3
  // once it accepts connections: tests starting servers at once never end
  // up on one server.
  int fds[2];
  if (pipe(fds) != 0) return;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<const char*> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(),
                                   "-nolisten", "tcp"};
  if (noReset) argv.push_back("-noreset");
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  // If the write end already is 3, the close would take away the descriptor Xvfb needs.
  if (fds[1] != 3) {
    posix_spawn_file_actions_adddup2(&files, fds[1], 3);
    posix_spawn_file_actions_addclose(&files, fds[1]);
  }
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "Xvfb", &files, nullptr,
                                  const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&files);
  // With the parent's copy left open, read would not see the end of the pipe when Xvfb exits
  // early.
  close(fds[1]);
  if (failed) {
    close(fds[0]);
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;  // the end: Xvfb exited, or the number is in
    number += c;
  }
  close(fds[0]);
  // After an early end c still holds the last digit, so a number cut short is refused.
  if (c == '\n' && !number.empty()) {
    pid_ = pid;
    display_ = ":" + number;
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

PrivateXServer::~PrivateXServer() {
  if (pid_ <= 0) return;
  // A frozen process handles SIGTERM only once it continues; without this, waitpid would hang
  // after Stop().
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
