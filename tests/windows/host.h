/* What the parts of the Windows host (host.c, host_exports.c, host_picture.c,
 * host_status.c) share. */
#ifndef WINDOWPLAY_TESTS_HOST_H
#define WINDOWPLAY_TESTS_HOST_H

#include <windows.h>

#include "screen.h"
#include "windowplay.h"

/* Time for the session to get a topology ready, and slack on top of a clip's
 * own length before its end counts as missed. */
#define READY_TIMEOUT_MS 10000
#define END_SLACK_MS 5000

/* One check: printed, and counted as passed or failed. */
void check(int ok, const char* fmt, ...);
void section(const char* name);
double now_ms(void);
double position_ms(CPlayer* player);
/* Waits, pumping messages, until the player reaches `want`; the state last
 * read. *elapsed_ms, when given, is how long it took. */
int wait_state(CPlayer* player, int want, DWORD timeout_ms, double* elapsed_ms);
/* Opens `path` and waits until it plays by itself; NULL, with the failure
 * counted, when it does not. */
CPlayer* open_playing(const char* path, HWND hwnd, const char* name);

/* A clip the picture checks play: one colour, a picture of width x height. */
typedef struct {
  const char* path;
  const char* name; /* the file's name, for the output */
  int width, height;
  screen_rgb colour;
} clip;

extern const screen_rgb CLIP_RED;
extern const screen_rgb CLIP_GREEN;
const char* clip_name(const char* path);

/* Two players side by side, each in its own window, through a resize, a
 * repaint and a pause, and the one never paused to its end. */
void check_pictures(const clip* wide, const clip* tall);
/* Each file (a 4:3 red picture) in a window of its own, its picture checked. */
void check_formats(char** paths, int count);
/* A step the library does unless the platform beneath it cannot: checked
 * when it works; when it does not, decide_steps() runs `step` on `c`
 * straight through Media Foundation (windowplay_probe) to tell whose fault
 * it is. */
void check_unless_platform(int ok, const char* step, const clip* c, const char* fmt, ...);
void decide_steps(void);
/* The exports beside the nine: a wide path, seeking, the volume,
 * closing. */
void check_new_exports(const char* audio, double duration_ms, HWND hwnd, const clip* video);
/* The natural size of `video`, playing, and closing it while it plays. */
void check_video_size(const clip* video, HWND hwnd);
/* The status and its callback with the WAV `audio` (host_status.c): the
 * causes the callback reads, the paused position, playing again and closing
 * from inside the callback, clearing it while it runs. */
void check_status(const char* audio, HWND hwnd);
/* Prints how many steps were the platform's own, if any. */
void report_left_to_platform(void);
/* host_rotation.c: the clip stored turned that make-clips puts beside
 * `beside` (the wide clip), upright at its upright size unless the
 * platform cannot turn it (decided by the probe). */
void check_turned_picture(const clip* beside);

#endif
