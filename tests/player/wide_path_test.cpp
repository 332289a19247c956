// letsplayfileW: a path in wide characters opens whatever its characters,
// and fails as letsplayfile does.
#include <gtest/gtest.h>

#include <string>

#include "player_support.h"
#include "support/scratch_dir.h"

using wp::test::Player;

namespace {

// Opens tone.wav through letsplayfileW under names with characters outside ASCII. Each WideName
// spells one name twice: the clip is copied to the utf8 spelling in a scratch directory and opened
// by the wide one, so both must stand for the same characters. A separate test checks the failure
// codes and that the caller's pointer stays as it was.
struct WideName {
  const char* what;
  const char* utf8;  // the name on disk
  const wchar_t* wide;
};

void PrintTo(const WideName& c, std::ostream* os) { *os << c.what; }

// Widens byte by byte, which is right for ASCII only: the two UTF-8 bytes of one accented letter
// would become two wide characters.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class WidePath : public testing::TestWithParam<WideName> {};

TEST_P(WidePath, OpensAndPlays) {
  const WideName& c = GetParam();
  wp::test::ScratchDir dir;
  ASSERT_FALSE(dir.Copy(wp::test::MediaPath("tone.wav"), c.utf8).empty());
  const std::wstring path = Widen(dir.path() + "/") + c.wide;

  Player player;
  ASSERT_EQ(letsplayfileW(path.c_str(), nullptr, player.put()), S_OK);
  EXPECT_EQ(getDuration(player), 20000000);
  EXPECT_TRUE(wp::test::WaitForState(player, Playing)) << "state " << getstate(player);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WidePath,
    testing::Values(
        WideName{"Latin1", "caf\u00e9 \u00fcber.wav", L"caf\u00e9 \u00fcber.wav"},
        // Outside Windows' code page 1252: what letsplayfile cannot open there.
        WideName{"GreekAndJapanese", "\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac "
                                     "\u65e5\u672c\u8a9e.wav",
                 L"\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u65e5\u672c\u8a9e.wav"},
        // Beyond the 16-bit range: one wchar_t here, a surrogate pair on Windows.
        WideName{"BeyondTheBasicPlane", "\U0001F3B5 note.wav", L"\U0001F3B5 note.wav"}),
    [](const testing::TestParamInfo<WideName>& info) { return info.param.what; });

TEST(WidePathFailures, AnswerAsLetsplayfileDoes) {
  // A marker that is never dereferenced; every failing call below must leave it in player, the
  // letsplayfile one included.
  CPlayer* const untouched = reinterpret_cast<CPlayer*>(0x5eed);
  CPlayer* player = untouched;
  EXPECT_EQ(letsplayfileW(nullptr, nullptr, &player), E_POINTER);
  EXPECT_EQ(letsplayfileW(L"x.wav", nullptr, nullptr), E_POINTER);
  const std::wstring missing = Widen(wp::test::MediaPath("tone.wav")) + L".\u00e9-missing";
  EXPECT_EQ(letsplayfileW(missing.c_str(), nullptr, &player), (HRESULT)0x80070002);
  EXPECT_EQ(letsplayfileW(L"", nullptr, &player),
            letsplayfile("", nullptr, &player));
  EXPECT_EQ(player, untouched);
}

}  // namespace
