/* A host outside the source tree, built against an installed windowplay:
 *   consumer LIBDIR MISSING_FILE CLIP
 * checks that the installed library is the one loaded, that it answers, and
 * that it plays CLIP (with no window: its sound, or silence at its pace):
 * opened, playing by itself, its position moving, then closed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windowplay.h>

/* Runs a few calls against the library the process has loaded, prints ok or FAIL for each result,
   and turns the tally into the exit status. The address of this counter doubles as a recognisable
   non-null handle. */
static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  if (!ok) failures++;
}

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Polls until the player's state is `state` and its position at least
 * `position`; the bound only keeps a broken player from hanging the test. */
static int wait_for(CPlayer* player, int state, windowplay_time position) {
  const double give_up = now_seconds() + 60;
  const struct timespec tick = {0, 10 * 1000 * 1000};
  while (getstate(player) != state || getCurrentPlaybackPosition(player) < position) {
    if (now_seconds() > give_up) return 0;
    nanosleep(&tick, NULL);
  }
  return 1;
}

static void play(const char* clip) {
  CPlayer* player = NULL;
  windowplay_result result = letsplayfile(clip, NULL, &player);
  printf("letsplayfile(%s) = 0x%08lX\n", clip, (unsigned long)(uint32_t)result);
  check(result == WINDOWPLAY_S_OK && player != NULL, "the clip opens");
  if (!player) return;
  check(getDuration(player) > 0, "it has a duration");
  /* A quarter of a second in: it decodes and its clock runs. */
  check(wait_for(player, WINDOWPLAY_STATE_PLAYING, 2500000), "it plays by itself");
  check(playbackClose(player) == WINDOWPLAY_S_OK, "playbackClose: S_OK");
  check(getstate(player) == WINDOWPLAY_STATE_CLOSED, "closed");
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LIBDIR MISSING_FILE CLIP\n", argv[0]);
    return 2;
  }
  Dl_info info;
  char loaded[PATH_MAX] = "", installed[PATH_MAX] = "";
  if (dladdr((void*)&letsplayfile, &info) && info.dli_fname) realpath(info.dli_fname, loaded);
  realpath(argv[1], installed);
  printf("loaded %s\n", loaded);
  check(installed[0] && strncmp(loaded, installed, strlen(installed)) == 0 &&
            loaded[strlen(installed)] == '/',
        "the installed library is the one loaded");

  CPlayer* const untouched = (CPlayer*)&failures;
  CPlayer* player = untouched;
  windowplay_result result = letsplayfile(argv[2], NULL, &player);
  printf("letsplayfile(missing) = 0x%08lX\n", (unsigned long)(uint32_t)result);
  check(result == (windowplay_result)0x80070002, "a missing file: ERROR_FILE_NOT_FOUND");
  check(player == untouched, "a failed open leaves the handle untouched");
  check(letsplayfile(NULL, NULL, &player) == WINDOWPLAY_E_POINTER, "a null path: E_POINTER");
  check(getstate(NULL) == WINDOWPLAY_STATE_CLOSED, "getstate(NULL) is CLOSED");
  check(playbackPlay(NULL) == WINDOWPLAY_E_POINTER, "playbackPlay(NULL): E_POINTER");

  play(argv[3]);
  printf("consumer: %d failed\n", failures);
  return failures ? 1 : 0;
}
