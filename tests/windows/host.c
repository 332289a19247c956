/*
 * A Windows host for windowplay.dll: real windows, the exported functions
 * and nothing else, linked through the import library.
 *
 *   windowplay_host [--section NAME] AUDIO.wav DURATION_MS VERSION WIDE TALL [RED...]
 *   windowplay_host --list
 *
 * Runs every section below, or the one NAME names; --list prints their
 * names, one a line, in their order.
 *
 * Checks what a host relies on with a PCM WAV of DURATION_MS: playback that
 * starts and ends by itself, the transport controls, the queries, failed
 * opens and two players at once; and that the DLL's version resource gives
 * VERSION. Then the picture, in shots of the screen: WIDE (a 16:9 red
 * picture) and TALL (a 3:4 green one) played side by side, each in its own
 * window with its aspect kept, through a resize, a repaint and a pause, to
 * their end; and each RED file (a 4:3 red picture) shown in a window of its
 * own. A step the platform itself cannot do is tried again straight through
 * Media Foundation (windowplay_probe, beside this program): when that fails
 * too, the step is reported as the platform's and not counted. The exit code
 * is the number of failed checks.
 */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

static int g_passed;
static int g_failed;
static LARGE_INTEGER g_frequency;

void check(int ok, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  printf("  %s ", ok ? "ok  " : "FAIL");
  vprintf(fmt, args);
  printf("\n");
  fflush(stdout);
  va_end(args);
  if (ok) {
    g_passed++;
  } else {
    g_failed++;
  }
}

void section(const char* name) {
  printf("%s\n", name);
  fflush(stdout);
}

double now_ms(void) {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return (double)t.QuadPart * 1000.0 / (double)g_frequency.QuadPart;
}

double position_ms(CPlayer* player) {
  return (double)getCurrentPlaybackPosition(player) / 10000.0;
}

/* Waits, pumping messages, until the player reaches `want`; the state last
 * read. *elapsed_ms, when given, is how long it took. */
int wait_state(CPlayer* player, int want, DWORD timeout_ms, double* elapsed_ms) {
  double start = now_ms();
  int state = getstate(player);
  while (state != want && now_ms() - start < timeout_ms) {
    screen_pump(5);
    state = getstate(player);
  }
  if (elapsed_ms) {
    *elapsed_ms = now_ms() - start;
  }
  return state;
}

/* Opens `path` and waits until it plays by itself; NULL, with the failure
 * counted, when it does not. */
CPlayer* open_playing(const char* path, HWND hwnd, const char* name) {
  CPlayer* player = NULL;
  windowplay_result hr = letsplayfile(path, hwnd, &player);
  int state;
  check(hr == WINDOWPLAY_S_OK && player != NULL, "%s: letsplayfile -> 0x%08lx", name,
        (unsigned long)hr);
  if (player == NULL) {
    return NULL;
  }
  state = wait_state(player, WINDOWPLAY_STATE_PLAYING, READY_TIMEOUT_MS, NULL);
  check(state == WINDOWPLAY_STATE_PLAYING, "%s: plays by itself (state %d)", name, state);
  return state == WINDOWPLAY_STATE_PLAYING ? player : NULL;
}

/* Reads the position over `ms` of wall time: it must follow the clock,
 * neither standing nor racing ahead of real time. */
static void check_advancing(CPlayer* player, DWORD ms, const char* name) {
  double wall0 = now_ms();
  double pos0 = position_ms(player);
  double wall, pos;
  screen_pump(ms);
  pos = position_ms(player);
  wall = now_ms() - wall0;
  check(pos > pos0 && pos - pos0 >= wall * 0.5 && pos - pos0 <= wall * 1.5 + 50,
        "%s: position %.0f -> %.0f ms over %.0f ms of wall time", name, pos0, pos, wall);
}

/* Opens the audio file: Opening, then Playing with no call from the host;
 * the player when it plays, NULL otherwise. */
static CPlayer* check_opening(const char* audio, double duration_ms, HWND hwnd) {
  CPlayer* player = NULL;
  windowplay_result hr;
  int state;
  double elapsed, duration;

  section("opening");
  hr = letsplayfile(audio, hwnd, &player);
  check(hr == WINDOWPLAY_S_OK && player != NULL, "letsplayfile -> 0x%08lx", (unsigned long)hr);
  if (player == NULL) {
    return NULL;
  }
  state = getstate(player);
  hr = playbackPlay(player);
  check(state == WINDOWPLAY_STATE_OPENING, "state right after opening: %d", state);
  check(hr == WINDOWPLAY_E_INVALIDREQUEST, "playbackPlay right after opening -> 0x%08lx",
        (unsigned long)hr);
  state = wait_state(player, WINDOWPLAY_STATE_PLAYING, READY_TIMEOUT_MS, &elapsed);
  check(state == WINDOWPLAY_STATE_PLAYING, "plays by itself: state %d after %.0f ms", state,
        elapsed);
  if (state != WINDOWPLAY_STATE_PLAYING) {
    return NULL;
  }
  duration = (double)getDuration(player) / 10000.0;
  check(duration >= duration_ms - 20 && duration <= duration_ms + 20,
        "duration %.1f ms (file: %.0f ms)", duration, duration_ms);
  check_advancing(player, 300, "playing");
  return player;
}

static void check_pause_and_resume(CPlayer* player) {
  windowplay_result hr;
  int state;
  double pos, before_pause, wall_at_pause;

  section("pause and resume");
  before_pause = position_ms(player);
  wall_at_pause = now_ms();
  hr = playbackPause(player);
  state = getstate(player);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PAUSED,
        "playbackPause -> 0x%08lx, state %d", (unsigned long)hr, state);
  screen_pump(300);
  pos = position_ms(player);
  check(pos == 0, "position while paused: %.0f ms", pos);
  hr = playbackPause(player);
  check(hr == WINDOWPLAY_E_INVALIDREQUEST, "playbackPause while paused -> 0x%08lx",
        (unsigned long)hr);
  hr = playbackPlay(player);
  state = getstate(player);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PLAYING,
        "playbackPlay when paused -> 0x%08lx, state %d", (unsigned long)hr, state);
  screen_pump(100);
  pos = position_ms(player);
  /* Resumed where it paused: not from the start, and without the 300 ms paused. */
  check(pos >= before_pause - 20 && pos <= before_pause + (now_ms() - wall_at_pause) - 200,
        "resumed at %.0f ms, paused at %.0f ms, %.0f ms ago", pos, before_pause,
        now_ms() - wall_at_pause);
  check_advancing(player, 200, "resumed");
}

/* Plays a stopped player again: from the start, and to the end in real time
 * (a sound device that does not pace would end it in a fraction of that). */
static void check_plays_to_the_end(CPlayer* player, double duration_ms, const char* name) {
  double started = now_ms();
  windowplay_result hr = playbackPlay(player);
  int state = getstate(player);
  double pos;

  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PLAYING,
        "%s: playbackPlay -> 0x%08lx, state %d", name, (unsigned long)hr, state);
  /* Until the session has restarted, the clock may still read where it was. */
  screen_pump(100);
  pos = position_ms(player);
  check(pos > 0 && pos < 500, "%s: from the start: %.0f ms", name, pos);
  check_advancing(player, 300, name);
  state = wait_state(player, WINDOWPLAY_STATE_STOPPED, (DWORD)duration_ms + END_SLACK_MS, NULL);
  check(state == WINDOWPLAY_STATE_STOPPED && now_ms() - started >= duration_ms * 0.75,
        "%s: ends by itself: state %d, %.0f ms after play", name, state, now_ms() - started);
}

static void check_stop_end_and_replay(CPlayer* player, double duration_ms) {
  windowplay_result hr;
  int state;
  double pos;

  section("stop, end and replay");
  hr = playbackstop(player);
  state = getstate(player);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_STOPPED,
        "playbackstop -> 0x%08lx, state %d", (unsigned long)hr, state);
  pos = position_ms(player);
  check(pos == 0, "position when stopped: %.0f ms", pos);
  check_plays_to_the_end(player, duration_ms, "after stop");
  if (getstate(player) == WINDOWPLAY_STATE_STOPPED) {
    check_plays_to_the_end(player, duration_ms, "after the end");
  }
}

static void check_failed_opens(const char* audio, HWND hwnd) {
  struct {
    const char* name;
    const char* path;
  } cases[3];
  char missing[MAX_PATH + 16];
  CPlayer* const untouched = (CPlayer*)(UINT_PTR)0x5a5a5a5a;
  size_t i;

  section("failed opens");
  snprintf(missing, sizeof missing, "%s.missing", audio);
  cases[0].name = "missing file";
  cases[0].path = missing;
  cases[1].name = "empty path";
  cases[1].path = "";
  cases[2].name = "null path";
  cases[2].path = NULL;
  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    CPlayer* player = untouched;
    windowplay_result hr = letsplayfile(cases[i].path, hwnd, &player);
    check(WINDOWPLAY_FAILED(hr) && player == untouched, "%s: letsplayfile -> 0x%08lx%s",
          cases[i].name, (unsigned long)hr, player == untouched ? "" : ", handle written");
  }
}

static void check_two_players(const char* audio, double duration_ms, HWND first, HWND second) {
  CPlayer* a;
  CPlayer* b;
  windowplay_result hr;
  int state_a, state_b;

  section("two players at once");
  a = open_playing(audio, first, "first");
  b = open_playing(audio, second, "second");
  if (a == NULL || b == NULL) {
    return;
  }
  check(a != b, "two handles");
  hr = playbackPause(a);
  state_a = getstate(a);
  state_b = getstate(b);
  check(hr == WINDOWPLAY_S_OK && state_a == WINDOWPLAY_STATE_PAUSED &&
            state_b == WINDOWPLAY_STATE_PLAYING,
        "pausing the first leaves the second playing: states %d and %d", state_a, state_b);
  check_advancing(b, 300, "second, first paused");
  hr = playbackPlay(a);
  check(hr == WINDOWPLAY_S_OK, "first resumed -> 0x%08lx", (unsigned long)hr);
  check_advancing(a, 200, "first, resumed");
  state_b = wait_state(b, WINDOWPLAY_STATE_STOPPED, (DWORD)duration_ms + END_SLACK_MS, NULL);
  check(state_b == WINDOWPLAY_STATE_STOPPED, "the second ends by itself: state %d", state_b);
  state_a = wait_state(a, WINDOWPLAY_STATE_STOPPED, (DWORD)duration_ms + END_SLACK_MS, NULL);
  check(state_a == WINDOWPLAY_STATE_STOPPED, "the first ends by itself: state %d", state_a);
}

/* ---- The DLL's version resource ---------------------------------------- */

static void check_version(const char* version) {
  char path[MAX_PATH];
  char* value = NULL;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  DWORD size, ignored = 0;
  void* data;
  unsigned major = 0, minor = 0, patch = 0;

  section("version resource");
  if (GetModuleFileNameA(GetModuleHandleA("windowplay.dll"), path, sizeof path) == 0 ||
      (size = GetFileVersionInfoSizeA(path, &ignored)) == 0) {
    check(0, "windowplay.dll has a version resource (%lu)", GetLastError());
    return;
  }
  data = malloc(size);
  if (data == NULL || !GetFileVersionInfoA(path, 0, size, data)) {
    check(0, "GetFileVersionInfo (%lu)", GetLastError());
    free(data);
    return;
  }
  sscanf(version, "%u.%u.%u", &major, &minor, &patch);
  if (!VerQueryValueA(data, "\\StringFileInfo\\040904B0\\ProductName", (void**)&value, &length)) {
    value = (char*)"(none)";
  }
  check(strcmp(value, "windowplay") == 0, "ProductName \"%s\"", value);
  if (!VerQueryValueA(data, "\\StringFileInfo\\040904B0\\ProductVersion", (void**)&value,
                      &length)) {
    value = (char*)"(none)";
  }
  check(strcmp(value, version) == 0, "ProductVersion \"%s\" (the project's: %s)", value, version);
  if (VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed != NULL) {
    check(fixed->dwFileVersionMS == (major << 16 | minor) && fixed->dwFileVersionLS == patch << 16,
          "file version %lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
          fixed->dwFileVersionMS & 0xffff, fixed->dwFileVersionLS >> 16,
          fixed->dwFileVersionLS & 0xffff);
  } else {
    check(0, "a fixed file version");
  }
  free(data);
}

/* ---- The sections --------------------------------------------------------
 * Each runs on its own, in a process of its own when run_host.sh asks for
 * one by name: a deadlock of the platform then costs that section only. */

typedef struct {
  const char* audio;
  double duration_ms;
  const char* version;
  clip wide, tall;
  char** formats;
  int format_count;
  HWND first, second;
} host_args;

static void section_transport(const host_args* a) {
  CPlayer* player = check_opening(a->audio, a->duration_ms, a->first);
  if (player) {
    check_pause_and_resume(player);
    check_stop_end_and_replay(player, a->duration_ms);
  }
}
static void section_failed_opens(const host_args* a) { check_failed_opens(a->audio, a->first); }
static void section_two_players(const host_args* a) {
  check_two_players(a->audio, a->duration_ms, a->first, a->second);
}
static void section_version(const host_args* a) { check_version(a->version); }
static void section_status(const host_args* a) { check_status(a->audio, a->first); }
static void section_new_exports(const host_args* a) {
  check_new_exports(a->audio, a->duration_ms, a->first, &a->wide);
}
static void section_video_size(const host_args* a) { check_video_size(&a->wide, a->first); }
static void section_formats(const host_args* a) { check_formats(a->formats, a->format_count); }
static void section_turned(const host_args* a) { check_turned_picture(&a->wide); }
static void section_pictures(const host_args* a) { check_pictures(&a->wide, &a->tall); }

/* In the order a run of them all takes. Last, when run in one process: under
 * Wine 8, a playing video's clock stopping (a stop, a close, or its end) can
 * deadlock its renderer on the platform's only standard work-queue thread,
 * and no file opened after that would start. The sections before it pause
 * their videos instead; the pictures let one play to its end. */
static const struct {
  const char* name;
  void (*run)(const host_args*);
} kSections[] = {
    {"transport", section_transport},     {"failed-opens", section_failed_opens},
    {"two-players", section_two_players}, {"version", section_version},
    {"status", section_status},
    {"new-exports", section_new_exports}, {"video-size", section_video_size},
    {"formats", section_formats},         {"turned", section_turned},
    {"pictures", section_pictures},
};
#define SECTION_COUNT (sizeof kSections / sizeof kSections[0])

static int usage(void) {
  fprintf(stderr,
          "usage: windowplay_host [--section NAME] AUDIO.wav DURATION_MS VERSION WIDE TALL"
          " [RED...]\n"
          "       windowplay_host --list\n");
  return 100;
}

int main(int argc, char** argv) {
  const char* only = NULL;
  host_args a;
  size_t i;
  int ran = 0;

  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    for (i = 0; i < SECTION_COUNT; i++) {
      printf("%s\n", kSections[i].name);
    }
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "--section") == 0) {
    only = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 6) {
    return usage();
  }
  a.audio = argv[1];
  a.duration_ms = atof(argv[2]);
  a.version = argv[3];
  a.wide.path = argv[4];
  a.wide.name = clip_name(argv[4]);
  a.wide.width = 320;
  a.wide.height = 180;
  a.wide.colour = CLIP_RED;
  a.tall.path = argv[5];
  a.tall.name = clip_name(argv[5]);
  a.tall.width = 240;
  a.tall.height = 320;
  a.tall.colour = CLIP_GREEN;
  a.formats = argv + 6;
  a.format_count = argc - 6;
  QueryPerformanceFrequency(&g_frequency);

  a.first = screen_window("windowplay host 1", 40, 40, 320, 240);
  a.second = screen_window("windowplay host 2", 400, 40, 320, 240);

  for (i = 0; i < SECTION_COUNT; i++) {
    if (only == NULL || strcmp(only, kSections[i].name) == 0) {
      kSections[i].run(&a);
      ran++;
    }
  }
  if (ran == 0) {
    fprintf(stderr, "windowplay_host: no section named %s\n", only);
    return usage();
  }

  report_left_to_platform();
  printf("windowplay_host: %d passed, %d failed\n", g_passed, g_failed);
  fflush(stdout);
  /* The players are left open, as a host may leave them for the life of
   * its process. windowplay.dll keeps no state of its own to tear down at
   * exit; Wine 8's media platform, in the exit of a process that still has
   * a media source up, now and then crashes or ends it with another code.
   * The process ends here, its code the count of failed checks. */
  TerminateProcess(GetCurrentProcess(), (UINT)g_failed);
  return g_failed;
}
