// The volume a host sets is the one its sound plays at. On a PulseAudio
// server (PULSE_SERVER: tools/test runs these once with each of its
// daemons) that is this process's sink input on the server, read with
// pactl as a desktop's mixer reads it. The level holds across pause, stop,
// replay and a new presentation, and when set before there is any sound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "player_support.h"

using namespace std::chrono_literals;
using wp::test::Player;

namespace {

// The volumes of this process's sink inputs on PULSE_SERVER, as factors on
// the amplitude (the server's software volume is cubic); empty when it has
// none, or pactl cannot reach it.
std::vector<double> SinkInputLevels() {
  std::vector<double> levels;
  FILE* pactl = popen("pactl list sink-inputs 2>/dev/null", "r");
  if (!pactl) return levels;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pactl)) > 0;) out.append(buffer, n);
  pclose(pactl);

  const std::string ours = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  size_t at = 0;
  while ((at = out.find("Sink Input #", at)) != std::string::npos) {
    const size_t end = out.find("Sink Input #", at + 1);
    const std::string block = out.substr(at, end == std::string::npos ? end : end - at);
    at = end;
    // "Volume: front-left: 52016 /  79% / -6.02 dB,   front-right: ..."
    const size_t volume = block.find("\tVolume:");
    const size_t colon = volume == std::string::npos ? volume : block.find(": ", volume + 8);
    if (block.find(ours) == std::string::npos || colon == std::string::npos) continue;
    const double raw = std::strtod(block.c_str() + colon + 2, nullptr);
    levels.push_back(std::pow(raw / 65536.0, 3.0));
  }
  return levels;
}

std::string Describe(const std::vector<double>& levels) {
  std::ostringstream out;
  out << levels.size() << " sink inputs:";
  for (double level : levels) out << " " << level;
  return out.str();
}

// Waits until this process plays sound on the server, all of it at `level`.
void ExpectServerLevel(double level, const char* when) {
  std::vector<double> levels;
  const bool reached = wp::test::WaitUntil(
      [&] {
        levels = SinkInputLevels();
        if (levels.empty()) return false;
        for (double got : levels)
          if (std::fabs(got - level) > 0.01) return false;
        return true;
      },
      wp::test::kPlatformBound);
  EXPECT_TRUE(reached) << when << ": want " << level << ", " << Describe(levels);
}

float LevelOf(CPlayer* player) {
  float level = -1.0f;
  EXPECT_EQ(getVolume(player, &level), S_OK);
  return level;
}

class VolumeOnServer : public testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("PULSE_SERVER");
    if (!server || !*server) {
      if (std::getenv("WP_TEST_REQUIRE_SERVER")) FAIL() << "no test sound server: run tools/test";
      GTEST_SKIP() << "no sound server: tools/test runs these with its own";
    }
  }
};

TEST_F(VolumeOnServer, TheSinkInputFollowsAcrossPauseStopAndReplay) {
  Player player;
  player.OpenPlaying("tone_6s.wav");
  ExpectServerLevel(1.0, "at the start");

  ASSERT_EQ(setVolume(player, 0.5f), S_OK);
  ExpectServerLevel(0.5, "set while playing");

  ASSERT_EQ(playbackPause(player), S_OK);
  ASSERT_EQ(setVolume(player, 0.25f), S_OK);
  ASSERT_EQ(playbackPlay(player), S_OK);
  ExpectServerLevel(0.25, "set while paused, then resumed");

  // Stopped, the stream goes; the next play makes a new one at the level.
  ASSERT_EQ(playbackstop(player), S_OK);
  ASSERT_EQ(setVolume(player, 0.8f), S_OK);
  ASSERT_EQ(playbackPlay(player), S_OK);
  ExpectServerLevel(0.8, "set while stopped, then replayed");
  EXPECT_EQ(LevelOf(player), 0.8f);

  ASSERT_EQ(setVolume(player, 0.0f), S_OK);
  ExpectServerLevel(0.0, "silent");
}

TEST_F(VolumeOnServer, ALevelSetWhileOpeningIsTheOneTheSoundStartsAt) {
  wp::faults::Hold(wp::faults::Gate::TopologyResolution);
  Player player;
  ASSERT_EQ(player.Open("tone_6s.wav"), S_OK);
  ASSERT_EQ(setVolume(player, 0.3f), S_OK);
  wp::faults::Release(wp::faults::Gate::TopologyResolution);
  ASSERT_TRUE(wp::test::WaitForState(player, Playing));
  ExpectServerLevel(0.3, "set while opening");
}

// chained.ogg's second link is a new presentation with another sound format.
TEST_F(VolumeOnServer, ANewPresentationKeepsTheLevel) {
  Player player;
  player.OpenPlaying("chained.ogg");
  ASSERT_EQ(setVolume(player, 0.4f), S_OK);
  ExpectServerLevel(0.4, "first link");
  ASSERT_TRUE(wp::test::WaitUntil([&] {
    return getCurrentPlaybackPosition(player) > 17000000 || getstate(player) == Stopped;
  }));
  ASSERT_EQ(getstate(player), Playing) << "ended before the second link could be read";
  ExpectServerLevel(0.4, "second link");
}

// Without sound there is no volume service; the level is kept for later.
TEST(Volume, AFileWithoutSoundKeepsTheLevel) {
  Player player;
  player.OpenPlaying("moving.mp4");
  EXPECT_EQ(setVolume(player, 0.3f), S_OK);
  EXPECT_EQ(LevelOf(player), 0.3f);
  ASSERT_EQ(playbackstop(player), S_OK);
  ASSERT_EQ(playbackPlay(player), S_OK);
  EXPECT_EQ(LevelOf(player), 0.3f);
}

}  // namespace
