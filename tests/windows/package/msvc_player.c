/*
 * A host built from the Windows zip alone, as MSVC's toolchain builds it:
 * compiled for the MSVC target and linked by lld-link through the CMake
 * package, which hands it windowplay.lib; no C runtime. It plays the file
 * named on its command line (no window: sound only), waits for the position
 * to pass one second, closes the player, and prints
 * "msvc_player: N passed, M failed".
 */
#include "windowplay.h"

typedef void* HANDLE;
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW(void);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);

static int passed, failed;

static void put(const char* text) {
  unsigned long size = 0, written = 0;
  while (text[size]) size++;
  WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static void put_hex(unsigned long value) {
  char text[11];
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 8; i++) text[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 15];
  text[10] = 0;
  put(text);
}

/* The counts stay below ten. */
static void put_digit(int n) {
  char text[2] = {0, 0};
  text[0] = (char)('0' + n);
  put(text);
}

static void check(int ok, const char* what) {
  put(ok ? "ok: " : "FAIL: ");
  put(what);
  put("\r\n");
  if (ok) passed++; else failed++;
}

/* The first argument: the command line less the program's name. */
static const wchar_t* first_argument(const wchar_t* line) {
  if (*line == L'"') {
    for (line++; *line && *line != L'"'; line++) {}
    if (*line) line++;
  } else {
    while (*line && *line != L' ' && *line != L'\t') line++;
  }
  while (*line == L' ' || *line == L'\t') line++;
  return line;
}

/* Polls for the state and position, up to a minute: the bound only keeps a
 * broken player from hanging the run. */
static int wait_for(CPlayer* player, int state, windowplay_time position) {
  for (int i = 0; i < 6000; i++) {
    if (getstate(player) == state && getCurrentPlaybackPosition(player) >= position) return 1;
    Sleep(10);
  }
  return 0;
}

void __stdcall mainCRTStartup(void) {
  const wchar_t* path = first_argument(GetCommandLineW());
  CPlayer* player = 0;
  windowplay_result hr = letsplayfileW(path, 0, &player);
  put("letsplayfileW: ");
  put_hex((unsigned long)hr);
  put("\r\n");
  check(hr == WINDOWPLAY_S_OK && player != 0, "the file opens");
  if (player) {
    check(getDuration(player) > 0, "it has a duration");
    /* A second in: it plays, and a close is clear of the start. */
    check(wait_for(player, WINDOWPLAY_STATE_PLAYING, 10000000), "it plays by itself");
    check(playbackClose(player) == WINDOWPLAY_S_OK, "playbackClose: S_OK");
    check(getstate(player) == WINDOWPLAY_STATE_CLOSED, "closed");
  }
  put("msvc_player: ");
  put_digit(passed);
  put(" passed, ");
  put_digit(failed);
  put(" failed\r\n");
  ExitProcess(failed == 0 && passed > 0 ? 0 : 1);
}
