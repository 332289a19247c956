/*
 * The Windows host's checks of the exports beside the nine: a path outside
 * the ANSI code page through letsplayfileW, seeking, the volume, the
 * picture's natural size, and closing, after which every call is refused.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "host.h"

/* Greek and Japanese: outside code page 1252, what letsplayfile cannot
 * name there. */
static const wchar_t kWideName[] =
    L"\x03b5\x03bb\x03bb\x03b7\x03bd\x03b9\x03ba\x03ac \x65e5\x672c\x8a9e.wav";

/* `audio` copied under kWideName into a folder of this process's own in the
 * temporary folder, its path into `wide`; 0 on failure. Never beside the
 * clip: another host run at the same time (the other target's) would
 * delete the copy under this one. */
static int copy_wide(const char* audio, wchar_t* wide, size_t size) {
  /* The conversion takes the terminator too, because of the -1. A path that does not fit in
     MAX_PATH makes it return 0, and the copy is given up. */
  wchar_t source[MAX_PATH];
  DWORD length;
  int written;
  if (MultiByteToWideChar(CP_ACP, 0, audio, -1, source, MAX_PATH) == 0) return 0;
  length = GetTempPathW((DWORD)size, wide);
  /* On success GetTempPathW returns the length without the terminator; when the buffer is too
     small it returns the size it needs. A length of `size` or more therefore means nothing usable
     was written. The path it gives ends in a backslash, so the folder's name can follow directly. */
  if (length == 0 || length >= size) return 0;
  written = _snwprintf(wide + length, size - length, L"windowplay_host-%lu",
                       (unsigned long)GetCurrentProcessId());
  /* _snwprintf returns a negative number when the text is cut short, and exactly the room given
     when only the terminator is missing; both are refused. CreateDirectoryW also fails if the
     folder already exists, so one left by an earlier process with the same id stops the copy here. */
  if (written < 0 || (size_t)written >= size - length || !CreateDirectoryW(wide, NULL)) return 0;
  length += (DWORD)written;
  written = _snwprintf(wide + length, size - length, L"\\%ls", kWideName);
  if (written < 0 || (size_t)written >= size - length) return 0;
  return CopyFileW(source, wide, FALSE) != 0;
}

/* Opens the copy in a player of its own and closes it again before deleting the file, so the later
   checks start with nothing of it left open. */
static void check_wide_open(const char* audio, double duration_ms, HWND hwnd) {
  wchar_t wide[MAX_PATH];
  CPlayer* player = NULL;
  windowplay_result hr;
  int state;
  double duration;
  BOOL deleted;
  DWORD error;

  section("letsplayfileW: a name outside code page 1252");
  if (!copy_wide(audio, wide, MAX_PATH)) {
    check(0, "copying the clip to a wide name (%lu)", GetLastError());
    return;
  }
  hr = letsplayfileW(wide, hwnd, &player);
  check(hr == WINDOWPLAY_S_OK && player != NULL, "letsplayfileW -> 0x%08lx", (unsigned long)hr);
  if (player != NULL) {
    state = wait_state(player, WINDOWPLAY_STATE_PLAYING, READY_TIMEOUT_MS, NULL);
    /* Durations come in units of 100 ns, so 10000 of them make a millisecond: 20000000 becomes
       2000 ms. Up to 20 ms either way is accepted against the expected length. */
    duration = (double)getDuration(player) / 10000.0;
    check(state == WINDOWPLAY_STATE_PLAYING && fabs(duration - duration_ms) <= 20,
          "plays by itself (state %d), duration %.0f ms", state, duration);
    hr = playbackClose(player);
    check(hr == WINDOWPLAY_S_OK, "playbackClose -> 0x%08lx", (unsigned long)hr);
  }
  /* Closed, the source no longer holds the file. */
  deleted = DeleteFileW(wide);
  /* Read before check() prints, as other calls may replace the thread's last error. */
  error = deleted ? 0 : GetLastError();
  check(deleted, "the file is free once closed (%lu)", error);
  *wcsrchr(wide, L'\\') = 0;
  /* `wide` has been cut back to the folder by now. RemoveDirectoryW takes only an empty folder, so
     it stays behind if the delete failed. */
  RemoveDirectoryW(wide);
}

/* Needs a player that is playing, and leaves it paused at the middle of the clip. */
static void check_seek(CPlayer* player, double duration_ms, const clip* video) {
  windowplay_result hr;
  int state;
  double pos;
  const windowplay_time half = getDuration(player) / 2;

  section("playbackSeek");
  hr = playbackSeek(player, half);
  state = getstate(player);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PLAYING,
        "while playing -> 0x%08lx, state %d", (unsigned long)hr, state);
  /* Gives the clock time to move on from the new place before the position is read. */
  screen_pump(200);
  pos = position_ms(player);
  /* For a clip of 4000 ms, positions from 1960 to 3000 ms pass. A failure is held for
     decide_steps(), and goes with `video` rather than the audio being played, since the probe's
     command line needs a picture's size and colour. */
  check_unless_platform(pos >= duration_ms / 2 - 40 && pos <= duration_ms / 2 + 1000, "seek", video,
                        "plays on from the middle: %.0f ms of %.0f", pos, duration_ms);
  /* One unit past the end, the smallest overshoot there is. */
  hr = playbackSeek(player, getDuration(player) + 1);
  check(hr == WINDOWPLAY_E_INVALIDARG, "past the end -> 0x%08lx", (unsigned long)hr);
  hr = playbackSeek(player, -1);
  check(hr == WINDOWPLAY_E_INVALIDARG, "before the start -> 0x%08lx", (unsigned long)hr);
  hr = playbackstop(player);
  check(hr == WINDOWPLAY_S_OK, "playbackstop -> 0x%08lx", (unsigned long)hr);
  /* A seek from stopped is expected to change the state as well: the player ends up paused at the
     new place, neither stopped nor playing. */
  hr = playbackSeek(player, half);
  state = getstate(player);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PAUSED,
        "while stopped -> 0x%08lx, state %d (paused there)", (unsigned long)hr, state);
}

static void check_volume(CPlayer* player) {
  windowplay_result hr;
  /* No valid volume, so a getVolume that succeeds without writing a level fails the check. */
  float level = -1.0f;

  section("setVolume and getVolume");
  hr = getVolume(player, &level);
  check(hr == WINDOWPLAY_S_OK && level == 1.0f, "at first -> 0x%08lx, %.2f", (unsigned long)hr,
        level);
  hr = setVolume(player, 0.25f);
  check(hr == WINDOWPLAY_S_OK, "setVolume(0.25) -> 0x%08lx", (unsigned long)hr);
  hr = setVolume(player, 1.5f);
  check(hr == WINDOWPLAY_E_INVALIDARG, "setVolume(1.5) -> 0x%08lx", (unsigned long)hr);
  /* NaN compares false with everything, so a range test written as "below 0 or above 1" would let
     it through. */
  hr = setVolume(player, (float)NAN);
  check(hr == WINDOWPLAY_E_INVALIDARG, "setVolume(NaN) -> 0x%08lx", (unsigned long)hr);
  /* The two refused calls must have left 0.25 in place. That value is exact in a float, so == is
     enough. */
  hr = getVolume(player, &level);
  check(hr == WINDOWPLAY_S_OK && level == 0.25f, "kept -> 0x%08lx, %.2f", (unsigned long)hr,
        level);
}

void check_video_size(const clip* video, HWND hwnd) {
  windowplay_size width = 1, height = 1;
  windowplay_result hr = WINDOWPLAY_E_FAIL;
  CPlayer* player;
  double start;

  section("getVideoSize");
  player = open_playing(video->path, hwnd, video->name);
  if (player == NULL) return;
  /* Known once the first frame's format is. */
  start = now_ms();
  /* A width of 0 with success means the size is not known yet, so it is asked for again every 20
     ms. An error, a real width or the timeout ends the loop. */
  do {
    hr = getVideoSize(player, &width, &height);
    if (hr != WINDOWPLAY_S_OK || width != 0) break;
    screen_pump(20);
  } while (now_ms() - start < READY_TIMEOUT_MS);
  check(hr == WINDOWPLAY_S_OK && width == (windowplay_size)video->width &&
            height == (windowplay_size)video->height,
        "%s -> 0x%08lx, %lux%lu (the clip's %dx%d)", video->name, (unsigned long)hr,
        (unsigned long)width, (unsigned long)height, video->width, video->height);
  hr = getVideoSize(player, NULL, &height);
  check(hr == WINDOWPLAY_E_POINTER, "a null width -> 0x%08lx", (unsigned long)hr);
  /* Paused and left open, as the per-format players are: files are opened
   * after this, and under Wine 8 a video's clock stopping can deadlock its
   * renderer (host.c). A close from paused stops it too, and was seen to. */
  if (getstate(player) == WINDOWPLAY_STATE_PLAYING) playbackPause(player);
}

/* Every call a closed player gets is answered, and refused. */
static void check_closed(CPlayer* player) {
  windowplay_result hr;
  float level;
  windowplay_size width, height;
  struct {
    const char* name;
    /* Room for exactly the ten calls below; another one needs a larger array. */
    windowplay_result got;
  } calls[10];
  size_t i, n = 0;

  section("playbackClose");
  hr = playbackClose(player);
  check(hr == WINDOWPLAY_S_OK && getstate(player) == WINDOWPLAY_STATE_CLOSED,
        "playbackClose -> 0x%08lx, state %d", (unsigned long)hr, getstate(player));
  /* These two return a time, not a result code, so 0 is the only sign of a closed player. */
  check(getDuration(player) == 0 && getCurrentPlaybackPosition(player) == 0,
        "closed: duration and position 0");
  calls[n].name = "playbackPlay", calls[n++].got = playbackPlay(player);
  calls[n].name = "playbackPause", calls[n++].got = playbackPause(player);
  calls[n].name = "playbackstop", calls[n++].got = playbackstop(player);
  calls[n].name = "playbackSeek", calls[n++].got = playbackSeek(player, 0);
  calls[n].name = "setVolume", calls[n++].got = setVolume(player, 0.5f);
  calls[n].name = "getVolume", calls[n++].got = getVolume(player, &level);
  calls[n].name = "getVideoSize", calls[n++].got = getVideoSize(player, &width, &height);
  calls[n].name = "repaint_video", calls[n++].got = repaint_video(player);
  calls[n].name = "resize_video", calls[n++].got = resize_video(player, 10, 10);
  /* The handle itself must outlive the first close for these calls to be answered; a second close
     is refused like the rest. */
  calls[n].name = "playbackClose", calls[n++].got = playbackClose(player);
  for (i = 0; i < n; i++) {
    check(calls[i].got == WINDOWPLAY_E_INVALIDREQUEST, "closed: %s -> 0x%08lx", calls[i].name,
          (unsigned long)calls[i].got);
  }
}

static void check_null_handles(void) {
  float level;
  windowplay_size width, height;
  section("the new exports with a null handle");
  /* In the first five only the handle is wrong, so E_POINTER can only be about it. The chain stops
     at the first wrong answer, and the one line printed does not tell which call gave it. */
  check(playbackSeek(NULL, 0) == WINDOWPLAY_E_POINTER &&
            setVolume(NULL, 0.5f) == WINDOWPLAY_E_POINTER &&
            getVolume(NULL, &level) == WINDOWPLAY_E_POINTER &&
            getVideoSize(NULL, &width, &height) == WINDOWPLAY_E_POINTER &&
            playbackClose(NULL) == WINDOWPLAY_E_POINTER &&
            letsplayfileW(NULL, NULL, NULL) == WINDOWPLAY_E_POINTER,
        "E_POINTER from each");
}

/* The order matters: the volume check expects a level nobody has set yet, the seek check a playing
   player, and check_closed() leaves one that refuses everything. */
void check_new_exports(const char* audio, double duration_ms, HWND hwnd, const clip* video) {
  CPlayer* player;
  check_null_handles();
  check_wide_open(audio, duration_ms, hwnd);
  player = open_playing(audio, hwnd, "audio");
  if (player != NULL) {
    /* Starting from 1 shows that the zeros were written by the call. */
    windowplay_size width = 1, height = 1;
    windowplay_result hr = getVideoSize(player, &width, &height);
    check(hr == WINDOWPLAY_S_OK && width == 0 && height == 0,
          "no video: getVideoSize -> 0x%08lx, %lux%lu", (unsigned long)hr, (unsigned long)width,
          (unsigned long)height);
    check_volume(player);
    check_seek(player, duration_ms, video);
    check_closed(player);
  }
  /* Run after the player is closed, and before returning, while the `video` that a held seek
     failure points to is still the caller's valid clip. With nothing held it does nothing. */
  decide_steps();
}
