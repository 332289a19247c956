// Players opened while others open and play, from threads of the host's
// own. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>

#include "player/player_support.h"
#include "reliability/reliability_support.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::WaitForState;

namespace {

CPlayer* const kUntouched = reinterpret_cast<CPlayer*>(0x5eed);

struct Opened {
  const char* clip;
  HRESULT expected;
};

// One thread opens a clip, plays, pauses and stops it, again and again;
// another opens and closes players of every kind of file at the same time.
TEST(Races, OpenAndPlayInOneThreadWhileAnotherOpens) {
  const int kRounds = 6;
  std::thread player([&] {
    for (int round = 0; round < kRounds; ++round) {
      Player p;
      ASSERT_EQ(p.Open("av.mp4"), S_OK) << "round " << round;
      ASSERT_TRUE(WaitForState(p, Playing, 10s * wp::test::kSlowdown))
          << "round " << round << " state " << getstate(p);
      EXPECT_EQ(playbackPause(p), S_OK);
      EXPECT_EQ(playbackPlay(p), S_OK);
      EXPECT_EQ(playbackstop(p), S_OK);
      EXPECT_EQ(getCurrentPlaybackPosition(p), 0);
      EXPECT_EQ(playbackPlay(p), S_OK);
      EXPECT_EQ(getstate(p), Playing);
    }
  });
  const Opened kClips[] = {
      {"tone.wav", S_OK},
      {"text.txt", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
      {"two_audio.mkv", S_OK},
      {"missing.mp4", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"av_faststart.mp4", S_OK},
  };
  std::thread opener([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (const Opened& c : kClips) {
        CPlayer* handle = kUntouched;
        HRESULT hr = letsplayfile(wp::test::MediaPath(c.clip).c_str(), nullptr, &handle);
        EXPECT_EQ(hr, c.expected) << c.clip;
        if (FAILED(hr)) {
          EXPECT_EQ(handle, kUntouched) << c.clip;
          continue;
        }
        Player p(handle);
        EXPECT_TRUE(WaitForState(p, Playing, 10s * wp::test::kSlowdown))
            << c.clip << " state " << getstate(p);
      }
    }
  });
  player.join();
  opener.join();
}

}  // namespace
