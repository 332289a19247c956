// The common containers and codecs, one row each, through the exported
// functions: each file opens with its true length (recorded by
// tools/make-format-media from ffprobe and frame counts), opens with the same
// length again, plays to its end and reaches STOPPED when its clock reaches
// that end, and shows its picture. Rows with a picture draw into a window of
// the test's own and read its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "player_support.h"
#include "support/x11_window.h"

using namespace std::chrono_literals;
using wp::test::Player;
using wp::test::Rgb;
using wp::test::X11Window;

namespace {

struct Format {
  const char* file;  // in the format matrix
  bool picture;      // has video: played into a window whose pixels are read
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.file; }

// One row per file that tools/make-format-media makes.
const Format kFormats[] = {
    {"mp3_cbr.mp3", false},         // CBR with its Xing (Info) header
    {"mp3_cbr_noxing.mp3", false},  // CBR, no header: the frames tell
    {"mp3_vbr.mp3", false},         // VBR with its Xing header
    {"mp3_vbr_noxing.mp3", false},  // VBR, no header
    {"flac.flac", false},
    {"vorbis.ogg", false},
    {"opus.opus", false},
    {"aac.m4a", false},
    {"adts.aac", false},
    {"pcm.wav", false},
    {"short.wav", false},  // 0.1 s
    {"short.ogg", false},  // 0.14 s
    {"short.flac", false},  // 0.2 s
    {"short.mp3", false},  // 0.3 s
    {"short.opus", false},  // 0.5 s
    {"theora.ogv", true},   // Theora + Vorbis
    {"vp8.webm", true},     // VP8 + Opus
    {"vp9.webm", true},     // VP9 + Opus
    {"h264.mp4", true},     // H.264 + AAC
    {"mjpeg.mov", true},    // MJPEG + PCM
    {"mpeg4.avi", true},    // MPEG-4 Part 2 + MP3
    {"mpeg.mpg", true},     // MPEG program stream: MPEG-1 video + MP2
    {"mpeg1.m1v", true},    // MPEG-1 video elementary stream
    {"h264.264", true},     // H.264 elementary stream
};

std::vector<Format> Rows(bool picture) {
  std::vector<Format> rows;
  for (const Format& f : kFormats)
    if (f.picture == picture) rows.push_back(f);
  return rows;
}

std::string FormatPath(const std::string& file) { return wp::test::MediaPath("formats/" + file); }

// The true lengths in 100-ns units, by file; empty when lengths.txt is missing.
std::map<std::string, MFTIME> TrueLengths() {
  std::map<std::string, MFTIME> lengths;
  std::ifstream in(FormatPath("lengths.txt"));
  std::string file, how;
  double seconds = 0;
  while (in >> file >> seconds >> how) lengths[file] = std::llround(seconds * 1e7);
  return lengths;
}

// How far the duration may be from the true length: 25 ms or 0.5 %.
MFTIME Tolerance(MFTIME length) { return std::max<MFTIME>(250000, length / 200); }

// STOPPED within this of the moment the player's clock read the end. The
// lateness is measured against that clock, not the wall: a loaded machine
// that stalls the clock delays the end with it. What is left is the way
// from the last sample's end to the state (sink, session thread, event
// thread), which runs slower under the sanitizers; a second-late end still
// fails in every build.
const auto kEndBound = wp::test::kSanitized ? 500ms : 150ms;

// When STOPPED came, against the moment the clock reached the end. Neither
// moment is known exactly, only the calls around it: a thread descheduled
// inside a call (a loaded machine does that for half a second) must not
// make an end look early or late. So lateness is a range: STOPPED came
// after the last poll that read PLAYING and by the one that read it; the
// clock's last rising reading was taken within its call.
struct Ending {
  bool stopped = false;
  bool clockRead = false;
  MFTIME lastPosition = 0;
  std::chrono::milliseconds lateAtLeast{0};
  std::chrono::milliseconds lateAtMost{0};
};

// Polls until STOPPED. The clock reached the end when its last increasing
// reading, carried on at its own rate, reaches `duration`: a clock that
// stands still at the end never moves that moment later.
Ending WaitForEnd(CPlayer* player, MFTIME duration, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  Ending ending;
  Clock::time_point readFrom{}, readBy{}, lastPlaying{};
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto polled = Clock::now();
    const int state = getstate(player);
    const auto answered = Clock::now();
    if (state == Stopped) {
      ending.stopped = true;
      const auto left = std::chrono::microseconds((duration - ending.lastPosition) / 10);
      ending.lateAtLeast = duration_cast<milliseconds>(lastPlaying - (readBy + left));
      ending.lateAtMost = duration_cast<milliseconds>(answered - (readFrom + left));
      return ending;
    }
    if (state == Playing) {
      lastPlaying = polled;
      const auto from = Clock::now();
      const MFTIME position = getCurrentPlaybackPosition(player);
      const auto by = Clock::now();
      if (position > ending.lastPosition) {
        ending.clockRead = true;
        ending.lastPosition = position;
        readFrom = from;
        readBy = by;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  return ending;
}

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const int kTolerance = 24;  // the codecs' own losses, and I420 and back

class Formats : public testing::TestWithParam<Format> {};

TEST_P(Formats, OpenWithTheirLengthAndEndOnTime) {
  const Format& f = GetParam();
  const std::map<std::string, MFTIME> lengths = TrueLengths();
  ASSERT_EQ(lengths.count(f.file), 1u) << "no true length recorded for " << f.file;
  const MFTIME length = lengths.at(f.file);

  std::unique_ptr<X11Window> window;
  if (f.picture) {
    // The matrix's picture size: the picture fills the window.
    window = X11Window::Create(160, 120, kBlue);
    ASSERT_TRUE(window) << "no X display";
  }
  Player player;
  ASSERT_EQ(letsplayfile(FormatPath(f.file).c_str(), window ? window->hwnd() : nullptr,
                         player.put()),
            S_OK);
  const MFTIME duration = getDuration(player);
  EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(length),
              static_cast<double>(Tolerance(length)))
      << "true length " << length / 1e7 << " s";

  const Ending ending = WaitForEnd(player, duration, 10s * wp::test::kSlowdown);
  ASSERT_TRUE(ending.stopped) << "state " << getstate(player);
  ASSERT_TRUE(ending.clockRead) << "the clock never ran";
  EXPECT_LE(ending.lateAtLeast, kEndBound)
      << "clock last read " << ending.lastPosition / 1e7 << " s";
  // Early: the clock had not reached the end (within the same bound).
  EXPECT_GE(ending.lateAtMost, -kEndBound)
      << "clock last read " << ending.lastPosition / 1e7 << " s";

  if (window) {
    // The last frame stays: the whole window shows it.
    std::string mismatch;
    EXPECT_TRUE(wp::test::WaitUntil(
        [&] { return (mismatch = window->NotAll(kRed, kTolerance, 2)).empty(); }, 3s))
        << "the picture: " << mismatch;
  }

  Player again;
  ASSERT_EQ(letsplayfile(FormatPath(f.file).c_str(), nullptr, again.put()), S_OK);
  EXPECT_EQ(getDuration(again), duration) << "a second open";
}

// From its end, played again: flushed and started over through every element,
// the decoders the session plugs itself (MP3's) among them.
class PlayedAgain : public testing::TestWithParam<Format> {};

TEST_P(PlayedAgain, FromTheStartToTheEnd) {
  Player player;
  ASSERT_EQ(letsplayfile(FormatPath(GetParam().file).c_str(), nullptr, player.put()), S_OK);
  const MFTIME duration = getDuration(player);
  ASSERT_TRUE(WaitForEnd(player, duration, 10s * wp::test::kSlowdown).stopped);

  ASSERT_EQ(playbackPlay(player), S_OK);
  MFTIME position = 0;
  ASSERT_TRUE(wp::test::WaitUntil([&] { return (position = getCurrentPlaybackPosition(player)) > 0; }));
  EXPECT_LT(position, duration * 3 / 4) << "the second run did not start from the beginning";
  const Ending ending = WaitForEnd(player, duration, 10s * wp::test::kSlowdown);
  ASSERT_TRUE(ending.stopped) << "state " << getstate(player);
  EXPECT_TRUE(ending.clockRead) << "the clock never ran again";
  EXPECT_LE(ending.lateAtLeast, kEndBound)
      << "clock last read " << ending.lastPosition / 1e7 << " s";
}

std::string RowName(const testing::TestParamInfo<Format>& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sound, Formats, testing::ValuesIn(Rows(false)), RowName);
INSTANTIATE_TEST_SUITE_P(Picture, Formats, testing::ValuesIn(Rows(true)), RowName);
INSTANTIATE_TEST_SUITE_P(Sound, PlayedAgain,
                         testing::Values(Format{"mp3_vbr.mp3", false}, Format{"flac.flac", false}),
                         RowName);

}  // namespace
