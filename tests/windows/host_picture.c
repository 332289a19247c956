/*
 * The Windows host's picture checks: clips in windows of their own, judged
 * in shots of the screen, and the steps that fail decided by the probe:
 * the library's fault when the platform does the step straight through
 * Media Foundation every time, the platform's own otherwise.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

const screen_rgb CLIP_RED = {255, 0, 0};
const screen_rgb CLIP_GREEN = {0, 255, 0};

static int g_left_to_platform;

const char* clip_name(const char* path) {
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
  char program[MAX_PATH], command[2 * MAX_PATH + 64];
  char* slash;
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  DWORD code = 3;

  /* Beside this program. */
  GetModuleFileNameA(NULL, program, sizeof program);
  slash = strrchr(program, '\\');
  snprintf(slash ? slash + 1 : program,
           sizeof program - (size_t)(slash ? slash + 1 - program : 0), "windowplay_probe.exe");
  snprintf(command, sizeof command, "\"%s\" %s \"%s\" %dx%d %02x%02x%02x", program, step,
           c->path, c->width, c->height, c->colour.r, c->colour.g, c->colour.b);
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
    printf("  probe: cannot run %s (%lu)\n", program, GetLastError());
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
void check_unless_platform(int ok, const char* step, const clip* c, const char* fmt, ...) {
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

void decide_steps(void) {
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
void check_pictures(const clip* wide, const clip* tall) {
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
   * picture being drawn. Paused, not stopped: under Wine 8, stopping a
   * playing video can deadlock its renderer on the platform's only
   * standard work-queue thread, and the next file opened would wait on it
   * for ever (seen in the per-format checks after this one). */
  hr = getstate(pa) == WINDOWPLAY_STATE_PLAYING ? playbackPause(pa) : WINDOWPLAY_S_OK;
  state = getstate(pa);
  check(hr == WINDOWPLAY_S_OK && state == WINDOWPLAY_STATE_PAUSED,
        "%s: paused for the probe -> 0x%08lx, state %d", wide->name, (unsigned long)hr, state);
  decide_steps();
}

/* Each file in a window of its own, its picture checked. */
void check_formats(char** paths, int count) {
  int i;
  section("the picture of each format");
  for (i = 0; i < count; i++) {
    clip c;
    char shot_name[16], what[256];
    HWND hwnd;
    CPlayer* player;
    c.path = paths[i];
    c.name = clip_name(paths[i]);
    c.width = 320;
    c.height = 240;
    c.colour = CLIP_RED;
    hwnd = screen_window(c.name, 40 + 360 * (i % 4), 300, 320, 240);
    player = open_playing(c.path, hwnd, c.name);
    if (player == NULL) {
      continue;
    }
    screen_pump(700);
    snprintf(shot_name, sizeof shot_name, "file%d", i);
    check(shows(hwnd, &c, shot_name, what, sizeof what), "%s: %s", c.name, what);
    /* Paused before its end: under Wine 8 the renderer's stop at a video's
     * end can deadlock the platform's only standard work-queue thread, and
     * every file opened after it would wait for ever. */
    if (getstate(player) == WINDOWPLAY_STATE_PLAYING) playbackPause(player);
  }
}

void report_left_to_platform(void) {
  if (g_left_to_platform > 0) {
    printf("windowplay_host: %d step%s left to %s\n", g_left_to_platform,
           g_left_to_platform == 1 ? "" : "s", platform_name());
  }
}
