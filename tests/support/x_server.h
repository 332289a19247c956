// An X server (Xvfb) of a test's own, on a free display Xvfb chooses,
// for tests that must not share the suite's display or must stop it.
#pragma once

#include <sys/types.h>

#include <string>

namespace wp::test {

class PrivateXServer {
 public:
  // `screen` as Xvfb's -screen takes it ("640x480x24"). With `noReset` the
  // server keeps its state when its last client goes, for clients that
  // come and go one after another.
  explicit PrivateXServer(const std::string& screen, bool noReset = false);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", or "" when no server could be started.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // Freezes the server (SIGSTOP) and lets it go on (SIGCONT).
  void Stop();
  void Resume();

 private:
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace wp::test
