// What the host's world does to a playing player: a session that never
// answers its close, the file deleted or cut short, no sound device, a
// platform that fails to start for one of several players (the window
// destroyed under the picture: host_window_test.cpp). The player keeps
// answering through all of it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "player/player_support.h"
#include "reliability/reliability_support.h"
#include "runtime.h"

using namespace std::chrono_literals;
using wp::test::Advances;
using wp::test::Player;
using wp::test::PlaysOn;
using wp::test::ScratchDir;
using wp::test::TimeClose;
using wp::test::WaitForState;
using wp::faults::Op;
using Clock = std::chrono::steady_clock;

namespace {

CPlayer* const kUntouched = reinterpret_cast<CPlayer*>(0x5eed);

TEST(CloseNeverAnswers, ShutdownWaitsItOutAndSparesTheOtherPlayer) {
  Player first, second;
  first.OpenPlaying("av.mp4");
  second.OpenPlaying("tone.wav");
  // Paused, so that it is still there to resume after the wait.
  ASSERT_EQ(playbackPause(second), S_OK);

  wp::faults::SetCloseNeverAnswers(true);
  auto start = Clock::now();
  EXPECT_EQ(first->ShutdownPlayer(), S_OK);
  auto waited = Clock::now() - start;
  wp::faults::SetCloseNeverAnswers(false);
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 5s + 3s * wp::test::kSlowdown) << "waited past the close wait";
  EXPECT_EQ(getstate(first), Closed);
  EXPECT_EQ(playbackPlay(first), MF_E_INVALIDREQUEST);
  EXPECT_EQ(getCurrentPlaybackPosition(first), 0);

  EXPECT_EQ(getstate(second), Paused);
  EXPECT_EQ(playbackPlay(second), S_OK);
  EXPECT_TRUE(PlaysOn(second)) << "state " << getstate(second);
  EXPECT_LT(TimeClose(second), wp::test::kCloseAnswered);
}

// A session that never answers its close may be wedged so that its
// shutdown never returns either (a renderer deadlocked on its own threads):
// the host's close is bounded all the same, and the shutdown finishes by
// itself once the pipeline lets it.
TEST(CloseNeverAnswers, AShutdownThatHangsIsLeftToFinishAndTheCloseReturns) {
  Player player;
  player.OpenPlaying("av.mp4");
  wp::ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);
  ASSERT_TRUE(session);

  wp::faults::SetCloseNeverAnswers(true);
  wp::faults::Hold(wp::faults::Gate::SessionShutdown);
  auto start = Clock::now();
  EXPECT_EQ(playbackClose(player), S_OK);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 7900ms) << "the close wait and the shutdown's bound";
  EXPECT_LT(waited, 8s + 3s * wp::test::kSlowdown) << "held past the shutdown's bound";
  EXPECT_EQ(getstate(player), Closed);
  EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST);

  wp::faults::Release(wp::faults::Gate::SessionShutdown);
  wp::faults::SetCloseNeverAnswers(false);
  PROPVARIANT varStart;
  PropVariantInit(&varStart);
  EXPECT_TRUE(wp::test::WaitUntil(
      [&] { return session->Start(&GUID_NULL, &varStart) == MF_E_SHUTDOWN; }, 5s * wp::test::kSlowdown))
      << "the shutdown left running never finished";
}

// A session that refuses its close is shut down all the same, and so is
// its source: otherwise both would keep the file, the pipeline and the
// player (the session's subscriber) for the life of the process.
TEST(CloseRefused, TheSessionAndTheSourceAreShutDownAllTheSame) {
  Player player;
  player.OpenPlaying("av.mp4");
  wp::ComPtr<IMFMediaSession> session = CPlayerInspector::Session(player);
  wp::ComPtr<IMFMediaSource> source = CPlayerInspector::Source(player);
  ASSERT_TRUE(session && source);

  wp::faults::Fail(Op::CloseSession, E_FAIL);
  EXPECT_EQ(playbackClose(player), S_OK);
  EXPECT_EQ(getstate(player), Closed);
  PROPVARIANT varStart;
  PropVariantInit(&varStart);
  EXPECT_EQ(session->Start(&GUID_NULL, &varStart), MF_E_SHUTDOWN) << "session not shut down";
  wp::ComPtr<IMFPresentationDescriptor> pd;
  EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), MF_E_SHUTDOWN)
      << "source not shut down";
}

enum class Damage { Deleted, CutShort };
enum class When { RightAfterOpen, WhilePlaying };

struct FileCase {
  const char* name;
  const char* clip;
  Damage damage;
  When when;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileDamaged : public testing::TestWithParam<FileCase> {};

// The player never reads the file again after opening it, but the
// session's pipeline does: what it cannot read any more ends the clip early,
// stalls it or fails it (and the player closes), and the player keeps
// answering whichever it is.
TEST_P(FileDamaged, ThePlayerKeepsAnsweringAndClosesPromptly) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir.Copy(wp::test::MediaPath(c.clip), c.clip);
  ASSERT_FALSE(path.empty());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  Player player;
  ASSERT_EQ(letsplayfile(path.c_str(), nullptr, player.put()), S_OK);
  MFTIME duration = getDuration(player);
  if (c.when == When::WhilePlaying) {
    ASSERT_TRUE(WaitForState(player, Playing));
    ASSERT_TRUE(Advances(player, 300000));
  }
  if (c.damage == Damage::Deleted) {
    ASSERT_EQ(unlink(path.c_str()), 0);
  } else {
    ASSERT_EQ(truncate(path.c_str(), st.st_size / 3), 0);
  }

  // Played out, or held where the data ran out, for as long as the clip
  // could have lasted; every answer stays within the clip.
  auto until = Clock::now() + std::chrono::microseconds(duration / 10) + 3s;
  while (Clock::now() < until) {
    int state = getstate(player);  // read once: the clip may end between two reads
    if (state == Stopped || state == Closed) break;
    EXPECT_TRUE(state == Opening || state == Playing || state == Closing) << "state " << state;
    MFTIME position = getCurrentPlaybackPosition(player);
    EXPECT_GE(position, 0);
    EXPECT_LE(position, duration + 5000000);
    EXPECT_EQ(getDuration(player), duration);
    std::this_thread::sleep_for(20ms);
  }
  int state = getstate(player);
  if (state == Playing || state == Stopped) {
    EXPECT_EQ(state == Playing ? playbackstop(player) : playbackPlay(player), S_OK);
  } else {
    EXPECT_EQ(playbackPlay(player), MF_E_INVALIDREQUEST) << "state " << state;
  }
  EXPECT_LT(TimeClose(player), wp::test::kCloseAnswered);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileDamaged,
    testing::Values(
        FileCase{"DeletedRightAfterOpen", "av.mp4", Damage::Deleted, When::RightAfterOpen},
        FileCase{"DeletedWhilePlaying", "av.mp4", Damage::Deleted, When::WhilePlaying},
        FileCase{"CutRightAfterOpen", "av_faststart.mp4", Damage::CutShort, When::RightAfterOpen},
        FileCase{"CutWhilePlaying", "av_faststart.mp4", Damage::CutShort, When::WhilePlaying},
        FileCase{"MkvCutWhilePlaying", "two_audio.mkv", Damage::CutShort, When::WhilePlaying},
        FileCase{"WavCutWhilePlaying", "tone.wav", Damage::CutShort, When::WhilePlaying}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Sound server settings for the length of a test.
class SoundServer {
 public:
  SoundServer() {
    const char* value = std::getenv("PULSE_SERVER");
    hadValue_ = value != nullptr;
    if (value) saved_ = value;
  }
  ~SoundServer() {
    if (fd_ >= 0) close(fd_);
    if (hadValue_) {
      setenv("PULSE_SERVER", saved_.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }
  void None() { unsetenv("PULSE_SERVER"); }
  // A server that died and left its socket behind: it connects to nothing.
  bool Dead(const std::string& socketPath) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return false;
    socketPath.copy(address.sun_path, socketPath.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return false;
    setenv("PULSE_SERVER", ("unix:" + socketPath).c_str(), 1);
    return true;
  }

 private:
  std::string saved_;
  bool hadValue_ = false;
  int fd_ = -1;
};

class NoSoundDevice : public testing::TestWithParam<bool> {};

// Without a device the sound still keeps time: the clip lasts as long as it
// should, neither racing to its end nor stalling.
TEST_P(NoSoundDevice, AudioPlaysInRealTimeToItsEnd) {
  ScratchDir dir;
  SoundServer server;
  if (GetParam()) {
    ASSERT_TRUE(server.Dead(dir.path() + "/native"));
  } else {
    server.None();
  }
  Player player;
  player.OpenPlaying("tone.wav");
  auto started = Clock::now();
  EXPECT_TRUE(Advances(player, 500000));
  ASSERT_TRUE(WaitForState(player, Stopped)) << "state " << getstate(player);
  auto played = Clock::now() - started;
  // tone.wav is 2 s long: far shorter is sound played unpaced; the upper
  // bound only catches a player that never ends.
  EXPECT_GE(played, 1500ms);
  EXPECT_LT(played, 5s * wp::test::kSlowdown);
  // And again from the start: past 0.5 s, which a player that did not start
  // again never reads (it reads 0 once stopped). Not "0.5 s past the first
  // reading": read late on a loaded machine, that can lie past the end.
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_TRUE(wp::test::WaitUntil([&] { return getCurrentPlaybackPosition(player) > 500000; },
                                  std::chrono::seconds(3) * wp::test::kSlowdown));
}

INSTANTIATE_TEST_SUITE_P(Servers, NoSoundDevice, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "DeadServer" : "NoServer");
                         });

// Several hosts' threads create players at the same moment and the platform
// fails to start for one of them: that one alone fails, with its handle
// untouched, and every start-up that succeeded is balanced.
TEST(StartupFails, ForOneOfSeveralPlayersOpeningAtOnce) {
  const int kPlayers = 6;
  long startups = wp::StartupCount();
  wp::faults::Fail(Op::Startup, E_ACCESSDENIED, 1);
  std::vector<CPlayer*> handles(kPlayers, kUntouched);
  std::vector<HRESULT> results(kPlayers, E_FAIL);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPlayers; ++i) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kPlayers) std::this_thread::yield();
      results[i] = letsplayfile(wp::test::MediaPath(i % 2 ? "tone.wav" : "av.mp4").c_str(),
                                nullptr, &handles[i]);
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<std::unique_ptr<Player>> players;
  int failed = 0;
  for (int i = 0; i < kPlayers; ++i) {
    if (results[i] == E_ACCESSDENIED) {
      ++failed;
      EXPECT_EQ(handles[i], kUntouched);
    } else {
      EXPECT_EQ(results[i], S_OK) << "player " << i;
      if (SUCCEEDED(results[i])) players.push_back(std::make_unique<Player>(handles[i]));
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(wp::StartupCount(), startups + kPlayers - 1);
  for (auto& p : players) EXPECT_TRUE(PlaysOn(*p)) << "state " << getstate(*p);
  players.clear();
  EXPECT_EQ(wp::StartupCount(), startups);
}

}  // namespace
