// fork(): a child that opens a player after the fork plays it, its picture
// in a window of its own, to its end; a player the parent opened before the
// fork is the parent's, which in the child reads closed and refuses every
// call; and the parent's plays on as if nothing had happened. A child opens
// from a server as its parent did, the server's seeking checked the same.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "support/http_file_server.h"
#include "support/scratch_dir.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::HttpFileServer;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::WaitForState;
using wp::test::WaitUntil;
using wp::test::X11Window;

namespace {

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};

// What the child found wrong, one line each; "" when all held.
std::string InChild(CPlayer* parents) {
  std::string wrong;
  auto check = [&](bool held, const std::string& what) {
    if (!held) wrong += what + "\n";
  };
  // The parent's player: closed here, and untouched.
  check(getstate(parents) == Closed, "the parent's player reads " + std::to_string(getstate(parents)));
  check(getDuration(parents) == 0, "the parent's player has a duration");
  check(getCurrentPlaybackPosition(parents) == 0, "the parent's player has a position");
  check(playbackPlay(parents) == MF_E_INVALIDREQUEST, "the parent's player plays");
  check(playbackstop(parents) == MF_E_INVALIDREQUEST, "the parent's player stops");
  check(setVolume(parents, 0.5f) == MF_E_INVALIDREQUEST, "the parent's player takes a volume");
  check(resize_video(parents, 80, 60) == MF_E_INVALIDREQUEST, "the parent's player resizes");
  check(playbackClose(parents) == MF_E_INVALIDREQUEST, "the parent's player closes");

  // A player of the child's own, into a window of its own.
  auto window = X11Window::Create(160, 120, kBlue);
  if (!window) return wrong + "no X display in the child\n";
  CPlayer* own = nullptr;
  const HRESULT hr = letsplayfile(wp::test::MediaPath("av.mp4").c_str(), window->hwnd(), &own);
  if (hr != S_OK) return wrong + "letsplayfile answered " + std::to_string(hr) + "\n";
  Player player(own);
  if (!WaitForState(player, Playing, 10s * wp::test::kSlowdown))
    return wrong + "the child's player stayed " + std::to_string(getstate(player)) + "\n";
  check(wp::test::Advances(player, 300000), "the child's player does not advance");
  check(playbackPause(player) == S_OK, "the child's player does not pause");
  std::string picture;
  check(WaitUntil([&] { return (picture = window->NotAll(kRed, 12, 4)).empty(); },
                  5s * wp::test::kSlowdown),
        "the child's window shows " + picture);
  check(playbackPlay(player) == S_OK, "the child's player does not resume");
  check(WaitForState(player, Stopped, 15s * wp::test::kSlowdown),
        "the child's player did not end: " + std::to_string(getstate(player)));
  check(playbackClose(player) == S_OK, "the child's player does not close");
  return wrong;
}

// The process's thread count once it has held for a second: the parent's
// threads at rest, none of them inside the allocator or GLib as it forks.
int SettledThreads() {
  int now = wp::test::ThreadCount();
  auto since = std::chrono::steady_clock::now();
  const auto deadline = since + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - since < 1s) {
    std::this_thread::sleep_for(50ms);
    const int next = wp::test::ThreadCount();
    if (next != now) since = std::chrono::steady_clock::now();
    now = next;
  }
  return now;
}

// Runs `body` in a child made by fork(), waited for with a bound (a child
// that hangs is ended): what it found wrong and how it ended, "" when it
// found nothing wrong and exited with 0.
std::string InForkedChild(const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(report[0]);
    const std::string wrong = body();
    if (!wrong.empty()) (void)!write(report[1], wrong.data(), wrong.size());
    _exit(wrong.empty() ? 0 : 1);
  }
  close(report[1]);
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                               60s * wp::test::kSlowdown);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string wrong;
  char chunk[512];
  ssize_t n;
  while ((n = read(report[0], chunk, sizeof chunk)) > 0) wrong.append(chunk, static_cast<size_t>(n));
  close(report[0]);
  if (!ended) return "the child hung\n" + wrong;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return wrong;
  return std::string("the child ") + (WIFSIGNALED(status) ? "was killed by signal " : "exited with ") +
         std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)) + "\n" +
         wrong;
}

TEST(Fork, ChildPlaysItsOwnAndLeavesTheParentsAlone) {
  // Their allocators hold no lock across a fork (GCC 12's): a child whose
  // parent allocated on another thread at that moment would wait for ever.
  if (wp::test::kSanitized) GTEST_SKIP() << "the sanitizers' allocators do not follow a fork";
  auto window = X11Window::Create(160, 120, kBlue);
  ASSERT_TRUE(window) << "no X display";
  ASSERT_TRUE(wp::test::MoveWindow(window->id(), 200, 0));
  Player parents;
  parents.OpenPlaying("av.mp4", window->hwnd());
  // Stopped: no pipeline, no streaming thread, only its last frame. What
  // the child finds of the parent's threads is a copy that none of its own
  // holds.
  ASSERT_EQ(playbackstop(parents), S_OK);
  SettledThreads();
  const MFTIME duration = getDuration(parents);

  EXPECT_EQ(InForkedChild([&] { return InChild(parents); }), "");

  // The parent's player is as it was, and plays again to its end.
  EXPECT_EQ(getstate(parents), Stopped);
  EXPECT_EQ(getDuration(parents), duration);
  ASSERT_EQ(playbackPlay(parents), S_OK);
  EXPECT_TRUE(wp::test::PlaysOn(parents));
  std::string picture;
  EXPECT_TRUE(WaitUntil([&] { return (picture = window->NotAll(kRed, 12, 4)).empty(); },
                        5s * wp::test::kSlowdown))
      << "the parent's window shows " << picture;
  EXPECT_TRUE(WaitForState(parents, Stopped, 15s * wp::test::kSlowdown))
      << "state " << getstate(parents);
}

// What a fresh open of `url` finds the source can do; a line saying what
// went wrong instead, "" when it opened.
std::string OpenedCapabilities(const std::string& url, unsigned* capabilities) {
  CPlayer* opened = nullptr;
  const HRESULT hr = letsplayfile(url.c_str(), nullptr, &opened);
  if (hr != S_OK) return "letsplayfile answered " + std::to_string(hr);
  windowplay_status status = {};
  status.size = sizeof status;
  const HRESULT read = getStatus(opened, &status);
  playbackClose(opened);
  if (read != S_OK) return "getStatus answered " + std::to_string(read);
  *capabilities = status.capabilities;
  return "";
}

// A child opens from a server as its parent did, with the server's seeking
// checked by a range request: the check's pipeline, made in the parent
// before the fork and again in the child, streams there too (a check whose
// thread never started would wait out its bound and find no seeking).
TEST(Fork, ChildFindsAServerSeeksAsItsParentDid) {
  if (wp::test::kSanitized) GTEST_SKIP() << "the sanitizers' allocators do not follow a fork";
  HttpFileServer server(wp::test::MediaPath("tone.wav"), HttpFileServer::Ranges::Answered);
  ASSERT_TRUE(server.ok());
  const std::string url = server.url("tone.wav");
  unsigned parents = 0;
  ASSERT_EQ(OpenedCapabilities(url, &parents), "");
  ASSERT_NE(parents & WINDOWPLAY_CAN_SEEK, 0u) << "the parent found no seeking";
  SettledThreads();

  EXPECT_EQ(InForkedChild([&] {
              unsigned capabilities = 0;
              std::string wrong = OpenedCapabilities(url, &capabilities);
              if (wrong.empty() && capabilities != parents)
                wrong = "the child found capabilities " + std::to_string(capabilities) +
                        ", the parent " + std::to_string(parents);
              return wrong;
            }),
            "");
}

// GStreamer's start-up forks a scanner of its own when its plugin registry
// is missing or out of date (a fresh machine, a plugin just installed).
// That fork must not wait for a lock the starting thread holds. This is the
// process's first open, with a registry file that does not exist yet.
TEST(Fork, GStreamersOwnScannerAtStartUpWaitsForNothing) {
  // CTest runs each test in a process of its own; run whole, the binary has
  // started GStreamer in an earlier test.
  using IsInitialized = int (*)();
  const auto initialized = reinterpret_cast<IsInitialized>(dlsym(RTLD_DEFAULT, "gst_is_initialized"));
  if (initialized && initialized()) GTEST_SKIP() << "GStreamer was started by an earlier test";
  wp::test::ScratchDir dir;
  const std::string registry = dir.path() + "/registry.bin";
  setenv("GST_REGISTRY", registry.c_str(), 1);
  setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
  unsetenv("GST_REGISTRY_FORK");
  std::atomic<bool> opened{false};
  std::atomic<HRESULT> result{E_FAIL};
  CPlayer* own = nullptr;
  std::thread([&] {
    result = letsplayfile(wp::test::MediaPath("tone.wav").c_str(), nullptr, &own);
    opened = true;
  }).detach();
  if (!WaitUntil([&] { return opened.load(); }, 120s * wp::test::kSlowdown)) {
    // The opening thread cannot be joined: report and leave at once.
    std::fprintf(stderr, "letsplayfile never returned while GStreamer rebuilt its registry\n");
    std::fflush(stderr);
    _exit(1);
  }
  ASSERT_EQ(result.load(), S_OK);
  Player player(own);
  struct stat made;
  EXPECT_EQ(stat(registry.c_str(), &made), 0) << "the start-up did not build " << registry
                                              << ": GStreamer was already up in this process";
  EXPECT_TRUE(WaitForState(player, Playing, 10s * wp::test::kSlowdown)) << getstate(player);
}

}  // namespace
