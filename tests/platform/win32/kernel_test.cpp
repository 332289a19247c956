// Kernel helpers: events and waits, the last error, result codes, code pages.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "mfplatform.h"


namespace {

// The zero timeouts poll the state without blocking: unsignalled at creation, and unsignalled
// again after one wait has succeeded. The 30 ms sleep makes it likely that the main thread is
// already blocked when the event is set; should it be late, the signal stays until its wait takes
// it, so the result is the same.
TEST(Kernel, AutoResetEventWakesOneWaitThenResets) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(event);
  });
  // The bound turns a lost wake into a failure after five seconds instead of a hang.
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  // The setter uses the local handle by reference, so it has to finish before the handle is
  // closed.
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed by the wait
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Kernel, ManualResetEventStaysSignalled) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // A successful wait does not consume a manual-reset event, so this second one succeeds as well;
  // only ResetEvent clears it.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Kernel, WaitTimesOutAfterItsTime) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  // Only the lower bound is checked, since a loaded machine may wake the thread late. The start is
  // taken before the wait, so the measured time covers all of it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  CloseHandle(event);
}

// Three kinds of bad handle: one already closed, null, and a value never handed out. No event is
// created after the close, so the closed value cannot have been given to a new one.
TEST(Kernel, BadHandlesFailCleanly) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  for (HANDLE h : {event, (HANDLE) nullptr, (HANDLE)0xdeadbeef}) {
    // Cleared on each round, so that the code read below comes from this SetEvent and not from the
    // handle before.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(h));
  }
}

TEST(Kernel, InjectedEventFailureSetsLastError) {
  wp::faults::Fail(wp::faults::Op::CreateEvent, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
  // The fault was given as an HRESULT, yet the last error holds the plain Win32 code, 8; wrapping
  // it again gives 0x80070000 | 8 = 0x80070008.
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(HRESULT_FROM_WIN32(GetLastError()), (HRESULT)0x80070008);
}

// The new thread starts at 0 although this one has set 42, and its own 7 does not come back here.
// Joining first makes sure the 7 was written before the last check.
TEST(Kernel, LastErrorIsPerThread) {
  SetLastError(42);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  });
  other.join();
  EXPECT_EQ(GetLastError(), 42u);
}

TEST(Kernel, HresultFromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(2), (HRESULT)0x80070002);
  // 0x12345 & 0xffff = 0x2345, which is then combined with 0x80070000.
  EXPECT_EQ(HRESULT_FROM_WIN32(0x12345), (HRESULT)0x80072345);  // low 16 bits only
  EXPECT_EQ(HRESULT_FROM_WIN32(0x80004005), (HRESULT)0x80004005);  // already a failure
}

// The wide text is compared only when a count is expected, the error only when the expected count
// is 0. With length -1 the wide text must end in its own NUL, because the comparison covers all
// the units counted.
struct ConversionCase {
  const char* name;
  const char* input;
  int length;  // -1: NUL-terminated
  int expected;  // units, terminator included for -1; 0 = failure
  std::wstring wide;
  DWORD error;
  DWORD flags = MB_ERR_INVALID_CHARS;
};

// A byte kept as it is: the unit that MultiByteToWideChar escapes it to.
constexpr wchar_t Kept(unsigned char byte) { return static_cast<wchar_t>(kEscapedByte + byte); }

class MultiByteConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(MultiByteConversion, MeasuresThenConverts) {
  const ConversionCase& c = GetParam();
  SetLastError(0);
  // A null buffer of size 0 asks for the count alone; the second call then gets exactly that many
  // units.
  int n = MultiByteToWideChar(CP_ACP, c.flags, c.input, c.length, nullptr, 0);
  EXPECT_EQ(n, c.expected);
  if (c.expected == 0) {
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  // The four spare units hold a marker, so a write past the count lands in the vector and is seen.
  std::vector<wchar_t> buffer(static_cast<size_t>(n) + 4, L'#');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, c.flags, c.input, c.length, buffer.data(), n), n);
  EXPECT_EQ(std::wstring(buffer.data(), static_cast<size_t>(n)), c.wide);
  EXPECT_EQ(buffer[static_cast<size_t>(n)], L'#');  // nothing written past the count
  // With n == 1, as in the "empty" case, n - 1 would be 0, which asks for the count again instead
  // of offering a short buffer.
  if (n > 1) {  // a buffer one short fails rather than truncating
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, c.flags, c.input, c.length, buffer.data(), n - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
}

// Counts are in wchar_t units that hold a whole code point: "utf8" is 5 for "/tmp/", 3 for the
// accented letters and the t, 1 for U+1F3B5 and 1 for the NUL, 10 in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiByteConversion,
    testing::Values(
        ConversionCase{"ascii", "/tmp/a.mp4", -1, 11, std::wstring(L"/tmp/a.mp4") + L'\0', 0},
        ConversionCase{"empty", "", -1, 1, std::wstring(1, L'\0'), 0},
        ConversionCase{"utf8", "/tmp/\xc3\xa9t\xc3\xa9\xf0\x9f\x8e\xb5", -1, 10,
                       std::wstring(L"/tmp/\u00e9t\u00e9\U0001F3B5") + L'\0', 0},
        ConversionCase{"explicit_length", "abcdef", 3, 3, L"abc", 0},
        ConversionCase{"null", nullptr, -1, 0, L"", ERROR_INVALID_PARAMETER},
        ConversionCase{"zero_length", "abc", 0, 0, L"", ERROR_INVALID_PARAMETER},
        ConversionCase{"bad_lead", "a\xff" "b", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        ConversionCase{"cut_sequence", "a\xc3", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        ConversionCase{"overlong", "\xc0\xaf", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        ConversionCase{"surrogate", "\xed\xa0\x80", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        // Without MB_ERR_INVALID_CHARS the code page is that of file names,
        // which are bytes: what is not UTF-8 is kept byte by byte.
        ConversionCase{"latin1_kept", "caf\xe9.wav", -1, 9,
                       std::wstring(L"caf") + Kept(0xe9) + L".wav" + L'\0', 0, 0},
        ConversionCase{"cut_sequence_kept", "a\xc3", -1, 3,
                       std::wstring(L"a") + Kept(0xc3) + L'\0', 0, 0},
        ConversionCase{"surrogate_kept", "\xed\xa0\x80", -1, 4,
                       std::wstring{Kept(0xed), Kept(0xa0), Kept(0x80), L'\0'}, 0, 0},
        ConversionCase{"utf8_beside_kept", "\xc3\xa9\xff", -1, 3,
                       std::wstring(L"\u00e9") + Kept(0xff) + L'\0', 0, 0}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

}  // namespace
