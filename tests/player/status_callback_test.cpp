// The host's status callback as a host leans on it: calling back into the
// player from inside it (looping, opening the next file, closing), and
// clearing or replacing it while it runs. Every wait is for a call the
// callback itself recorded.
#include <gtest/gtest.h>

#include <future>

#include "player_support.h"
#include "reliability/reliability_support.h"
#include "runtime.h"
#include "status_recorder.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::ReadStatus;
using wp::test::StatusRecorder;

namespace {

bool IsEnd(const windowplay_status& s) {
  return s.state == WINDOWPLAY_STATE_STOPPED && s.cause == WINDOWPLAY_CAUSE_ENDED;
}

// A one-shot signal between the callback's thread and the test's.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = wp::test::kPlatformBound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// At each end the callback plays the clip again: twenty times over, each
// time through, and then it stays at its end.
TEST(FromTheCallback, PlayLoopsAShortClipTwentyTimes) {
  constexpr int kLoops = 20;
  StatusRecorder recorder;
  std::mutex mutex;
  std::vector<HRESULT> plays;
  recorder.OnCall([&](CPlayer* player, const windowplay_status& s) {
    if (!IsEnd(s)) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (plays.size() < kLoops) plays.push_back(playbackPlay(player));
  });
  Player player;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(player.Open("tone_short.wav"), S_OK);
  const MFTIME duration = getDuration(player);
  ASSERT_EQ(recorder.Attach(player), S_OK);
  // The first end, then one after each of the twenty plays.
  size_t from = 0;
  for (int end = 0; end <= kLoops; ++end) {
    int at = recorder.WaitFor(IsEnd, from);
    ASSERT_GE(at, 0) << "end " << end << " never came; the calls:\n" << recorder.Log();
    from = static_cast<size_t>(at) + 1;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(plays.size(), static_cast<size_t>(kLoops));
    for (HRESULT hr : plays) EXPECT_EQ(hr, S_OK);
  }
  // Each time played through at its pace, not ended at once.
  EXPECT_GE(elapsed, std::chrono::microseconds((kLoops + 1) * duration / 10) * 9 / 10);
  EXPECT_EQ(getstate(player), Stopped);
  EXPECT_EQ(recorder.Overlaps(), 0);
}

// The callback closes its own player: no deadlock, everything released,
// and the platform is not shut down from its own thread (the start the
// player holds is given back when the player goes).
TEST(FromTheCallback, CloseClosesItsOwnPlayer) {
  const long startups = wp::StartupCount();
  StatusRecorder recorder;
  Latch closed;
  std::atomic<HRESULT> result{E_FAIL};
  recorder.OnCall([&](CPlayer* player, const windowplay_status& s) {
    if (s.state != WINDOWPLAY_STATE_PLAYING || closed.IsOpen()) return;
    result = playbackClose(player);
    closed.Open();
  });
  Player player;
  ASSERT_EQ(player.Open("av.mp4"), S_OK);
  ASSERT_EQ(recorder.Attach(player), S_OK);
  ASSERT_TRUE(closed.Wait()) << "the close from the callback did not return; the calls:\n"
                             << recorder.Log();
  EXPECT_EQ(result.load(), S_OK);
  windowplay_status status = ReadStatus(player);
  EXPECT_EQ(status.state, WINDOWPLAY_STATE_CLOSED);
  EXPECT_EQ(status.cause, WINDOWPLAY_CAUSE_REQUEST);
  EXPECT_FALSE(CPlayerInspector::Session(player));
  EXPECT_FALSE(CPlayerInspector::Source(player));
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);
  EXPECT_EQ(wp::StartupCount(), startups + 1);
  player.Close();
  EXPECT_EQ(wp::StartupCount(), startups);
}

// Four players whose callbacks all close their players at once: each close
// waits for its session's closed event, which the callbacks' threads are
// not there to deliver. Run where the sessions' events are, the closes
// would wait out their bound, every one of them.
TEST(FromTheCallback, PlayersClosingThemselvesAtOnceAreAnswered) {
  constexpr int kPlayers = 4;
  std::mutex mutex;
  std::condition_variable all;
  int playing = 0;
  std::vector<std::chrono::steady_clock::duration> took;
  StatusRecorder recorders[kPlayers];
  for (StatusRecorder& r : recorders) {
    r.OnCall([&](CPlayer* player, const windowplay_status& s) {
      if (s.state != WINDOWPLAY_STATE_PLAYING) return;
      std::unique_lock<std::mutex> lock(mutex);
      ++playing;
      all.notify_all();
      // Together: every callback is on a thread of its own before any closes.
      all.wait_for(lock, wp::test::kPlatformBound, [&] { return playing >= kPlayers; });
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(playbackClose(player), S_OK);
      lock.lock();
      took.push_back(std::chrono::steady_clock::now() - start);
      all.notify_all();
    });
  }
  Player players[kPlayers];
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_EQ(players[i].Open("av.mp4"), S_OK);
    ASSERT_EQ(recorders[i].Attach(players[i]), S_OK);
  }
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(all.wait_for(lock, std::chrono::seconds(30) * wp::test::kSlowdown,
                           [&] { return took.size() == kPlayers; }))
      << took.size() << " of " << kPlayers << " closed";
  for (auto t : took) EXPECT_LT(t, wp::test::kCloseAnswered) << "a close waited out its bound";
}

// A playlist: at the end of one clip the callback opens the next and closes
// the one that ended.
TEST(FromTheCallback, OpenTheNextFileAndCloseTheLast) {
  StatusRecorder first, second;
  Player next;
  std::atomic<HRESULT> opened{E_FAIL}, attached{E_FAIL}, closed{E_FAIL};
  Latch done;
  first.OnCall([&](CPlayer* player, const windowplay_status& s) {
    if (!IsEnd(s) || done.IsOpen()) return;
    opened = letsplayfile(wp::test::MediaPath("tone.wav").c_str(), nullptr, next.put());
    if (SUCCEEDED(opened)) attached = second.Attach(next);
    closed = playbackClose(player);
    done.Open();
  });
  Player player;
  ASSERT_EQ(player.Open("tone_short.wav"), S_OK);
  ASSERT_EQ(first.Attach(player), S_OK);
  ASSERT_TRUE(done.Wait()) << first.Log();
  EXPECT_EQ(opened.load(), S_OK);
  EXPECT_EQ(attached.load(), S_OK);
  EXPECT_EQ(closed.load(), S_OK);
  EXPECT_GE(second.WaitForState(Playing, WINDOWPLAY_CAUSE_STARTED), 0) << second.Log();
  EXPECT_EQ(getstate(player), Closed);
}

// The platform held up by the test, as another player would: the last
// player's close stops the platform's threads, and that alone would wait
// for a callback running on one of them.
using Clearing = wp::test::PlatformTest;

// Cleared from another thread while a call runs: the clearing waits for
// that call to return, and the old callback is never called again.
TEST_F(Clearing, WhileItRunsOnAnotherThreadWaitsForIt) {
  StatusRecorder recorder;
  Latch entered, release;
  std::atomic<bool> returned{false};
  recorder.OnCall([&](CPlayer*, const windowplay_status&) {
    if (entered.IsOpen()) return;
    entered.Open();
    release.Wait();
    returned = true;
  });
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(recorder.Attach(player), S_OK);
  ASSERT_TRUE(entered.Wait());

  std::atomic<bool> cleared{false};
  std::atomic<bool> returnedWhenCleared{false};
  std::thread host([&] {
    EXPECT_EQ(setStatusCallback(player, nullptr, nullptr), S_OK);
    returnedWhenCleared = returned.load();
    cleared = true;
  });
  // However the threads are scheduled, the clearing cannot return before
  // the call it overlaps; given the time, it is blocked in there.
  std::this_thread::sleep_for(100ms);
  release.Open();
  host.join();
  EXPECT_TRUE(returnedWhenCleared) << "the clearing returned while the callback still ran";
  const size_t calls = recorder.Count();

  // Changes now reach a new callback, never the old one.
  ASSERT_EQ(playbackPause(player), S_OK);
  StatusRecorder witness;
  ASSERT_EQ(witness.Attach(player), S_OK);
  ASSERT_GE(witness.WaitForState(Paused, WINDOWPLAY_CAUSE_REQUEST), 0);
  ASSERT_EQ(playbackPlay(player), S_OK);
  ASSERT_GE(witness.WaitForState(Playing, WINDOWPLAY_CAUSE_REQUEST), 0);
  EXPECT_EQ(recorder.Count(), calls) << "the cleared callback was called";
}

// playbackClose from another thread while a call runs: the same promise,
// and no call begins once it has returned (none for the close's own states).
TEST_F(Clearing, CloseWhileItRunsWaitsForIt) {
  StatusRecorder recorder;
  Latch entered, release;
  std::atomic<bool> returned{false};
  recorder.OnCall([&](CPlayer* player, const windowplay_status&) {
    if (entered.IsOpen()) return;
    entered.Open();
    release.Wait();
    // The host's close is under way: a call from here is answered.
    (void)getstate(player);
    returned = true;
  });
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(recorder.Attach(player), S_OK);
  ASSERT_TRUE(entered.Wait());
  std::atomic<bool> returnedWhenClosed{false};
  std::thread host([&] {
    EXPECT_EQ(playbackClose(player), S_OK);
    returnedWhenClosed = returned.load();
  });
  std::this_thread::sleep_for(100ms);
  release.Open();
  host.join();
  EXPECT_TRUE(returnedWhenClosed) << "playbackClose returned while the callback still ran";
  EXPECT_EQ(getstate(player), Closed);
  const size_t calls = recorder.Count();
  // A call that would begin now has had time to.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.Count(), calls) << "called after the close returned:\n" << recorder.Log();
}

// From inside itself: clearing and replacing return at once; the new one
// is called soon after, the cleared one never again.
TEST_F(Clearing, FromInsideItselfReturnsAtOnce) {
  StatusRecorder first, second;
  Latch replaced;
  std::atomic<HRESULT> cleared{E_FAIL}, set{E_FAIL};
  first.OnCall([&](CPlayer* player, const windowplay_status&) {
    if (replaced.IsOpen()) return;
    cleared = setStatusCallback(player, nullptr, nullptr);
    set = second.Attach(player);
    replaced.Open();
  });
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(first.Attach(player), S_OK);
  ASSERT_TRUE(replaced.Wait());
  EXPECT_EQ(cleared.load(), S_OK);
  EXPECT_EQ(set.load(), S_OK);
  ASSERT_TRUE(second.WaitForCalls(1)) << "the new callback was not called";
  const size_t calls = first.Count();
  ASSERT_EQ(playbackPause(player), S_OK);
  ASSERT_GE(second.WaitForState(Paused, WINDOWPLAY_CAUSE_REQUEST), 0) << second.Log();
  EXPECT_EQ(first.Count(), calls);
}

// A callback set on a player that sits still is called once, with what it
// starts from.
TEST(NewCallback, IsCalledSoonAfterWithTheStatusItStartsFrom) {
  Player player;
  player.OpenPlaying("av.mp4");
  ASSERT_EQ(playbackPause(player), S_OK);
  StatusRecorder recorder;
  ASSERT_EQ(recorder.Attach(player), S_OK);
  ASSERT_TRUE(recorder.WaitForCalls(1));
  windowplay_status status = recorder.At(0);
  EXPECT_EQ(status.state, WINDOWPLAY_STATE_PAUSED);
  EXPECT_EQ(status.cause, WINDOWPLAY_CAUSE_REQUEST);
  ASSERT_EQ(setStatusCallback(player, nullptr, nullptr), S_OK);
}

// Many changes made quickly from the host's thread: the calls never
// overlap, and the last one reads how the host left the player.
TEST(Order, CallsNeverOverlapAndTheLastReadsTheLastChange) {
  StatusRecorder recorder;
  Player player;
  player.OpenPlaying("av_6s.mp4");
  ASSERT_EQ(recorder.Attach(player), S_OK);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(playbackPause(player), S_OK);
    ASSERT_EQ(playbackPlay(player), S_OK);
  }
  ASSERT_EQ(playbackstop(player), S_OK);
  ASSERT_GE(recorder.WaitForState(Stopped, WINDOWPLAY_CAUSE_REQUEST), 0) << recorder.Log();
  EXPECT_EQ(recorder.Overlaps(), 0);
  // The stop was the last change: whatever came before it was told first.
  ASSERT_EQ(setStatusCallback(player, nullptr, nullptr), S_OK);
  windowplay_status last = recorder.At(recorder.Count() - 1);
  EXPECT_EQ(last.state, WINDOWPLAY_STATE_STOPPED) << recorder.Log();
}

// Two host threads drive the player while the callback reads it and acts on
// it, and a third sets, replaces and clears the callback: nothing races
// (ThreadSanitizer runs this), nothing deadlocks, and the close ends it all.
TEST(Races, HostThreadsCallbacksAndClearingTogether) {
  StatusRecorder a, b;
  for (StatusRecorder* r : {&a, &b}) {
    r->OnCall([](CPlayer* player, const windowplay_status& s) {
      if (s.state == WINDOWPLAY_STATE_STOPPED) (void)playbackPlay(player);
      (void)getCurrentPlaybackPosition(player);
    });
  }
  Player player;
  player.OpenPlaying("av_6s.mp4");
  std::atomic<bool> stop{false};
  auto drive = [&] {
    while (!stop) {
      (void)playbackPause(player);
      (void)ReadStatus(player);
      (void)playbackPlay(player);
      (void)playbackSeek(player, 10000000);
    }
  };
  std::thread one(drive), two(drive);
  std::thread setter([&] {
    for (int i = 0; i < 100 && !stop; ++i) {
      EXPECT_EQ(a.Attach(player), S_OK);
      EXPECT_EQ(b.Attach(player), S_OK);
      EXPECT_EQ(setStatusCallback(player, nullptr, nullptr), S_OK);
    }
    EXPECT_EQ(a.Attach(player), S_OK);
  });
  setter.join();
  ASSERT_TRUE(a.WaitForCalls(a.Count() + 1)) << "the last callback set is not called";
  stop = true;
  one.join();
  two.join();
  EXPECT_EQ(playbackClose(player), S_OK);
  EXPECT_EQ(a.Overlaps(), 0);
  EXPECT_EQ(b.Overlaps(), 0);
}

}  // namespace
