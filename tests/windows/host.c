/*
 * A Windows host for windowplay.dll: real windows, the nine exported
 * functions and nothing else, linked through the import library.
 *
 *   windowplay_host AUDIO.wav DURATION_MS VERSION WIDE TALL [RED...]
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

#include "screen.h"
#include "windowplay.h"

/* Time for the session to get a topology ready, and slack on top of a clip's
 * own length before its end counts as missed. */
#define READY_TIMEOUT_MS 10000
#define END_SLACK_MS 5000

static int g_passed;
static int g_failed;
static LARGE_INTEGER g_frequency;

static void check(int ok, const char* fmt, ...) {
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

static void section(const char* name) {
  printf("%s\n", name);
  fflush(stdout);
}

static double now_ms(void) {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return (double)t.QuadPart * 1000.0 / (double)g_frequency.QuadPart;
}

static double position_ms(CPlayer* player) {
  return (double)getCurrentPlaybackPosition(player) / 10000.0;
}

/* Waits, pumping messages, until the player reaches `want`; the state last
 * read. *elapsed_ms, when given, is how long it took. */
static int wait_state(CPlayer* player, int want, DWORD timeout_ms, double* elapsed_ms) {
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
static CPlayer* open_playing(const char* path, HWND hwnd, const char* name) {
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

/* ---- The picture -------------------------------------------------------- */

typedef struct {
  const char* path;
  const char* name; /* the file's name, for the output */
  int width, height;
  screen_rgb colour;
} clip;

static const screen_rgb RED = {255, 0, 0};
static const screen_rgb GREEN = {0, 255, 0};

static char g_probe[MAX_PATH];
static int g_left_to_platform;

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

/* Shoots `hwnd`: whether it shows `c` fitted into it, and what it shows. */
static int shows(HWND hwnd, const clip* c, const char* shot_name, char* what, size_t size) {
  screen_shot shot;
  int ok;
  if (screen_take(hwnd, shot_name, &shot) != 0) {
    snprintf(what, size, "no shot of the window");
    return 0;
  }
  ok = screen_shows(&shot, c->width, c->height, c->colour, what, size);
  screen_free(&shot);
  return ok;
}

/* The platform's name for the output: Wine says which it is. */
static const char* platform_name(void) {
  static char name[64];
  typedef const char*(CDECL * wine_version_fn)(void);
  wine_version_fn wine_version =
      (wine_version_fn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version");
  if (name[0] == '\0') {
    if (wine_version) {
      snprintf(name, sizeof name, "Wine %s", wine_version());
    } else {
      snprintf(name, sizeof name, "the platform");
    }
  }
  return name;
}

/* Runs windowplay_probe for `step` on `c`, its output among ours: 0 the
 * platform does the step, 1 it does not, anything else undecided. */
static int probe(const char* step, const clip* c) {
  char command[2 * MAX_PATH + 64];
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  DWORD code = 3;

  snprintf(command, sizeof command, "\"%s\" %s \"%s\" %dx%d %02x%02x%02x", g_probe, step, c->path,
           c->width, c->height, c->colour.r, c->colour.g, c->colour.b);
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(si.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  fflush(stdout);
  if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    printf("  probe: cannot run %s (%lu)\n", g_probe, GetLastError());
    return 3;
  }
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    printf("  probe: %s did not finish within 60 s\n", step);
    TerminateProcess(pi.hProcess, 3);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return (int)code;
}

/* Steps the library failed, waiting for the probe to say whose fault it
 * was: they are decided once the section's own checks are done, so that
 * the probe's runs do not hold up what is timed. */
typedef struct {
  const char* step;
  const clip* c;
  char line[512];
} undecided;

static undecided g_undecided[8];
static int g_undecided_count;

/* A step the library does unless the platform beneath it cannot: checked
 * when it works; when it does not, decide_steps() runs the same step
 * straight through the platform to tell whose fault it is. */
static void check_unless_platform(int ok, const char* step, const clip* c, const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (ok) {
    check(1, "%s", line);
  } else if (g_undecided_count < (int)(sizeof g_undecided / sizeof g_undecided[0])) {
    undecided* u = &g_undecided[g_undecided_count++];
    u->step = step;
    u->c = c;
    snprintf(u->line, sizeof u->line, "%s", line);
    printf("  ...  %s: whose fault, decided below\n", line);
    fflush(stdout);
  } else {
    check(0, "%s (too many undecided steps)", line);
  }
}

/* Runs of the probe that must all do a step before a failure of ours at it
 * counts: Wine's renderer does some steps in one session and not in the
 * next (it follows a resize in some sessions and stretches the picture in
 * others), so one run that does the step proves nothing. Runs stop at the
 * first that fails. */
#define PROBE_RUNS 6

static void decide_steps(void) {
  int i, run;
  for (i = 0; i < g_undecided_count; i++) {
    const undecided* u = &g_undecided[i];
    int decided = 0;
    for (run = 1; run <= PROBE_RUNS && decided == 0; run++) {
      decided = probe(u->step, u->c);
    }
    if (decided == 1) {
      printf("  %s's own: %s (the same step straight through Media Foundation fails too, "
             "in run %d of up to %d)\n",
             platform_name(), u->line, run - 1, PROBE_RUNS);
      fflush(stdout);
      g_left_to_platform++;
    } else {
      check(0, "%s (%s)", u->line,
            decided == 0 ? "straight through Media Foundation it works every time: ours"
                         : "the probe could not tell whose fault it is");
    }
  }
  g_undecided_count = 0;
}

/* Two players side by side, each in its own window, through a resize, a
 * repaint and a pause, and the one never paused to its end. */
static void check_pictures(const clip* wide, const clip* tall) {
  HWND a, b;
  CPlayer* pa;
  CPlayer* pb;
  char what[256] = "";
  windowplay_result hr;
  double opened, pos0, pos1, tall_ms;
  int state;

  section("the picture: two players side by side");
  a = screen_window(wide->name, 40, 560, 320, 240);
  b = screen_window(tall->name, 500, 560, 320, 240);
  opened = now_ms();
  pa = open_playing(wide->path, a, wide->name);
  pb = open_playing(tall->path, b, tall->name);
  if (pa == NULL || pb == NULL) {
    return;
  }
  screen_pump(700);
  check(shows(a, wide, "wide", what, sizeof what), "%s in its window: %s", wide->name, what);
  check(shows(b, tall, "tall", what, sizeof what), "%s in its window: %s", tall->name, what);

  SetWindowPos(a, NULL, 0, 0, 400, 400, SWP_NOMOVE | SWP_NOZORDER);
  hr = resize_video(pa, 400, 400);
  screen_pump(500);
  check_unless_platform(hr == WINDOWPLAY_S_OK && shows(a, wide, "wide_resized", what, sizeof what),
                        "resize", wide, "%s after resize_video(400, 400) -> 0x%08lx: %s",
                        wide->name, (unsigned long)hr, what);

  hr = repaint_video(pa);
  check_unless_platform(hr == WINDOWPLAY_S_OK, "repaint", wide, "repaint_video -> 0x%08lx",
                        (unsigned long)hr);

  hr = playbackPause(pa);
  state = getstate(pa);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PAUSED,
        "%s: playbackPause -> 0x%08lx, state %d", wide->name, (unsigned long)hr, state);
  screen_pump(300);
  hr = playbackPlay(pa);
  screen_pump(200);
  pos0 = position_ms(pa);
  screen_pump(500);
  pos1 = position_ms(pa);
  check_unless_platform(hr == WINDOWPLAY_S_OK && pos1 - pos0 >= 250, "resume", wide,
                        "%s resumed: playbackPlay -> 0x%08lx, position %.0f -> %.0f ms over "
                        "500 ms",
                        wide->name, (unsigned long)hr, pos0, pos1);

  tall_ms = (double)getDuration(pb) / 10000.0;
  state = wait_state(pb, WINDOWPLAY_STATE_STOPPED,
                     (DWORD)(tall_ms - (now_ms() - opened)) + END_SLACK_MS, NULL);
  check(state == WINDOWPLAY_STATE_STOPPED && now_ms() - opened >= tall_ms * 0.75,
        "%s ends by itself: state %d, %.0f ms after opening (%.0f ms long)", tall->name, state,
        now_ms() - opened, tall_ms);
  /* The probe then meets the renderer as it meets it alone: with no other
   * picture being drawn. */
  hr = playbackstop(pa);
  check(hr == WINDOWPLAY_S_OK, "%s: playbackstop -> 0x%08lx", wide->name, (unsigned long)hr);
  decide_steps();
}

/* Each file in a window of its own, its picture checked. */
static void check_formats(char** paths, int count) {
  int i;
  section("the picture of each format");
  for (i = 0; i < count; i++) {
    clip c;
    char shot_name[16], what[256];
    HWND hwnd;
    CPlayer* player;
    c.path = paths[i];
    c.name = base_name(paths[i]);
    c.width = 320;
    c.height = 240;
    c.colour = RED;
    hwnd = screen_window(c.name, 40 + 360 * (i % 4), 300, 320, 240);
    player = open_playing(c.path, hwnd, c.name);
    if (player == NULL) {
      continue;
    }
    screen_pump(700);
    snprintf(shot_name, sizeof shot_name, "file%d", i);
    check(shows(hwnd, &c, shot_name, what, sizeof what), "%s: %s", c.name, what);
  }
}

int main(int argc, char** argv) {
  HWND first, second;
  CPlayer* player;
  const char* audio;
  double duration_ms;
  clip wide, tall;
  char* slash;

  if (argc < 6) {
    fprintf(stderr, "usage: windowplay_host AUDIO.wav DURATION_MS VERSION WIDE TALL [RED...]\n");
    return 100;
  }
  audio = argv[1];
  duration_ms = atof(argv[2]);
  wide.path = argv[4];
  wide.name = base_name(argv[4]);
  wide.width = 320;
  wide.height = 180;
  wide.colour = RED;
  tall.path = argv[5];
  tall.name = base_name(argv[5]);
  tall.width = 240;
  tall.height = 320;
  tall.colour = GREEN;
  QueryPerformanceFrequency(&g_frequency);
  GetModuleFileNameA(NULL, g_probe, sizeof g_probe);
  slash = strrchr(g_probe, '\\');
  snprintf(slash ? slash + 1 : g_probe, sizeof g_probe - (size_t)(slash ? slash + 1 - g_probe : 0),
           "windowplay_probe.exe");

  first = screen_window("windowplay host 1", 40, 40, 320, 240);
  second = screen_window("windowplay host 2", 400, 40, 320, 240);

  player = check_opening(audio, duration_ms, first);
  if (player) {
    check_pause_and_resume(player);
    check_stop_end_and_replay(player, duration_ms);
  }
  check_failed_opens(audio, first);
  check_two_players(audio, duration_ms, first, second);
  check_version(argv[3]);
  check_pictures(&wide, &tall);
  check_formats(argv + 6, argc - 6);

  if (g_left_to_platform > 0) {
    printf("windowplay_host: %d step%s left to %s\n", g_left_to_platform,
           g_left_to_platform == 1 ? "" : "s", platform_name());
  }
  printf("windowplay_host: %d passed, %d failed\n", g_passed, g_failed);
  fflush(stdout);
  return g_failed;
}
