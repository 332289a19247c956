// A host that makes and drops players all day: nothing it gets back from a
// player may stay behind once the player is released, or closed through
// playbackClose.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "comobject.h"
#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "runtime.h"
#include "support/x11_window.h"
#include "support/x_clients.h"

using namespace std::chrono_literals;

namespace {

struct Usage {
  int threads;
  int descriptors;
  long resident;
};

Usage Measure() {
  malloc_trim(0);  // free memory the allocator still keeps is not growth
  return {wp::test::ThreadCount(), wp::test::DescriptorCount(), wp::test::ResidentBytes()};
}

// Create, open, play, stop, release: one player's whole life in a window.
void Cycle(HWND window, int n) {
  CPlayer* player = nullptr;
  ASSERT_EQ(CPlayer::Create(window, &player), S_OK) << "cycle " << n;
  EXPECT_EQ(player->OpenMedia(wp::test::MediaPathW("av.mp4").c_str()), S_OK) << "cycle " << n;
  EXPECT_TRUE(wp::test::WaitForState(player, Playing)) << "cycle " << n << " state "
                                                       << player->State();
  EXPECT_EQ(player->Stop(), S_OK) << "cycle " << n;
  EXPECT_EQ(player->ShutdownPlayer(), S_OK) << "cycle " << n;
  // A work queue thread may still hold the last event it delivered to it.
  EXPECT_EQ(wp::test::ReferencesBeyond(player), 0u) << "cycle " << n;
  EXPECT_EQ(player->Release(), 0u) << "cycle " << n;
}

// Once the thread count has held for a second: threads that GStreamer's
// pools keep idle end a while after their last task.
Usage Steady() {
  Usage now = Measure();
  auto since = std::chrono::steady_clock::now();
  auto deadline = since + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - since < 1s) {
    std::this_thread::sleep_for(100ms);
    Usage next = Measure();
    if (next.threads != now.threads) since = std::chrono::steady_clock::now();
    now = next;
  }
  return now;
}

// The platform's threads end shortly after the last player lets it go.
bool SettlesTo(const Usage& start, Usage* now) {
  return wp::test::WaitUntil(
      [&] {
        *now = Measure();
        return now->threads <= start.threads && now->descriptors <= start.descriptors &&
               wp::LiveObjectCount() == 0;
      },
      20s);
}

TEST(NoGrowth, HundredPlayerLivesLeaveThreadsDescriptorsAndMemoryAsTheyWere) {
  auto window = wp::test::X11Window::Create(320, 240, {0, 0, 255});
  ASSERT_TRUE(window) << "no X display";
  // What the first players load once for the process (plugins, types, the
  // thread pools GLib keeps, the allocator's arenas) is not growth: RSS
  // levels off within ten lives, then wanders by 2 to 3 MB either way.
  for (int n = 0; n < 10; ++n) Cycle(window->hwnd(), -1 - n);
  ASSERT_EQ(wp::StartupCount(), 0);
  const Usage start = Steady();

  const int kCycles = 100;
  for (int n = 0; n < kCycles && !HasFailure(); ++n) Cycle(window->hwnd(), n);

  Usage end;
  bool settled = SettlesTo(start, &end);
  std::printf("after %d cycles: threads %d -> %d, descriptors %d -> %d, RSS %.1f -> %.1f MB\n",
              kCycles, start.threads, end.threads, start.descriptors, end.descriptors,
              start.resident / 1048576.0, end.resident / 1048576.0);
  RecordProperty("threads_before", start.threads);
  RecordProperty("threads_after", end.threads);
  RecordProperty("rss_kb_before", static_cast<int>(start.resident / 1024));
  RecordProperty("rss_kb_after", static_cast<int>(end.resident / 1024));
  EXPECT_TRUE(settled);
  EXPECT_LE(end.threads, start.threads);
  EXPECT_LE(end.descriptors, start.descriptors);
  EXPECT_EQ(wp::LiveObjectCount(), 0);
  EXPECT_EQ(wp::StartupCount(), 0);
  if (wp::test::kSanitized) {
    // ASan holds freed memory in its quarantine; its leak check covers this.
    std::printf("RSS not checked in a sanitizer build\n");
  } else {
    EXPECT_LT(end.resident - start.resident, 6L << 20) << "RSS grew by "
                                                       << (end.resident - start.resident) / 1024
                                                       << " KB";
  }
}

// What a host that closes the players it is done with gets back: the
// session's threads and the pipeline's, the descriptors, the platform's
// objects and the X connection, whatever state the player was closed in.
// The handle that stays answers without a session behind it.
TEST(NoGrowth, PlaybackCloseGivesBackWhatTheOpenTook) {
  auto window = wp::test::X11Window::Create(320, 240, {0, 0, 255});
  ASSERT_TRUE(window) << "no X display";
  for (int n = 0; n < 3; ++n) Cycle(window->hwnd(), -1 - n);  // loaded once per process
  const Usage start = Steady();
  const int xClients = wp::test::XClientsOfThisProcess();

  struct Close {
    const char* in;
    int (*reach)(CPlayer*);
  };
  const Close closes[] = {
      {"playing", [](CPlayer*) { return 0; }},
      {"paused", [](CPlayer* p) { return static_cast<int>(playbackPause(p)); }},
      {"stopped", [](CPlayer* p) { return static_cast<int>(playbackstop(p)); }},
  };
  for (const Close& close : closes) {
    CPlayer* player = nullptr;
    ASSERT_EQ(letsplayfile(wp::test::MediaPath("av.mp4").c_str(), window->hwnd(), &player), S_OK);
    ASSERT_TRUE(wp::test::WaitForState(player, Playing)) << close.in;
    ASSERT_EQ(close.reach(player), S_OK) << close.in;
    // While it plays it holds threads of its own: what is checked below
    // has something to come back from.
    EXPECT_GT(wp::test::ThreadCount(), start.threads) << close.in;

    ASSERT_EQ(playbackClose(player), S_OK) << close.in;
    EXPECT_EQ(getstate(player), Closed) << close.in;
    EXPECT_EQ(getDuration(player), 0) << close.in;
    Usage end;
    EXPECT_TRUE(SettlesTo(start, &end))
        << "closed " << close.in << ": threads " << start.threads << " -> " << end.threads
        << ", descriptors " << start.descriptors << " -> " << end.descriptors
        << ", live platform objects " << wp::LiveObjectCount();
    EXPECT_EQ(wp::StartupCount(), 0) << close.in;
    if (xClients >= 0) {
      EXPECT_TRUE(wp::test::WaitUntil([&] { return wp::test::XClientsOfThisProcess() <= xClients; }))
          << "closed " << close.in << ": X clients " << xClients << " -> "
          << wp::test::XClientsOfThisProcess();
    }
    // The shell stays: later calls are answered, none reaches a session.
    EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST) << close.in;
    EXPECT_EQ(playbackClose(player), MF_E_INVALIDREQUEST) << close.in;
    // Closed players are never released by a host: this one is by the test.
    player->Release();
  }
}

// A host whose threads race a close with late calls: every call is
// answered, before the close or after it, and nothing is left behind.
TEST(NoGrowth, CallsRacingACloseAreAnswered) {
  auto window = wp::test::X11Window::Create(320, 240, {0, 0, 255});
  ASSERT_TRUE(window) << "no X display";
  CPlayer* player = nullptr;
  ASSERT_EQ(letsplayfile(wp::test::MediaPath("av.mp4").c_str(), window->hwnd(), &player), S_OK);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing));
  std::atomic<bool> closed{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      float level = 0;
      windowplay_size width = 0, height = 0;
      // Until a while after the close: calls from both sides of it.
      for (int i = 0; i < 600 && !(closed && i > 100); ++i) {
        switch ((i + t) % 6) {
          case 0: (void)playbackPause(player); break;
          case 1: (void)playbackPlay(player); break;
          case 2: (void)playbackSeek(player, 5000000); break;
          case 3: (void)setVolume(player, 0.5f); break;
          case 4: (void)getVolume(player, &level); break;
          case 5: (void)getVideoSize(player, &width, &height); break;
        }
        (void)getstate(player);
        (void)getCurrentPlaybackPosition(player);
        (void)resize_video(player, 160, 120);
      }
    });
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(playbackClose(player), S_OK);
  closed = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(getstate(player), Closed);
  EXPECT_EQ(playbackPause(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(wp::test::LiveObjectsSettled(0), 0);
  EXPECT_EQ(wp::test::ReferencesBeyond(player), 0u);
  player->Release();
}

}  // namespace
