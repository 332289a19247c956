/* A host outside the source tree, built against an installed windowplay:
 *   consumer LIBDIR MISSING_FILE
 * checks that the installed library is the one loaded and that it answers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windowplay.h>

/* Runs a few calls against the library the process has loaded, prints ok or FAIL for each result,
   and turns the tally into the exit status. The address of this counter doubles as a recognisable
   non-null handle. */
static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) failures++;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBDIR MISSING_FILE\n", argv[0]);
    return 2;
  }
  Dl_info info;
  char loaded[PATH_MAX] = "", installed[PATH_MAX] = "";
  /* realpath resolves symlinks on both sides, so the prefix comparison sees canonical paths. */
  if (dladdr((void*)&letsplayfile, &info) && info.dli_fname) realpath(info.dli_fname, loaded);
  realpath(argv[1], installed);
  printf("loaded %s\n", loaded);
  /* The slash test keeps a sibling directory from matching: with /opt/lib installed,
     /opt/lib2/x.so shares the prefix but has a 2 where the slash must be. */
  check(installed[0] && strncmp(loaded, installed, strlen(installed)) == 0 &&
            loaded[strlen(installed)] == '/',
        "the installed library is the one loaded");

  /* Only compared, never dereferenced here: a different value afterwards means letsplayfile wrote
     to player. */
  CPlayer* const untouched = (CPlayer*)&failures;
  CPlayer* player = untouched;
  windowplay_result result = letsplayfile(argv[2], NULL, &player);
  printf("letsplayfile(missing) = 0x%08lX\n", (unsigned long)(uint32_t)result);
  check(result == (windowplay_result)0x80070002, "a missing file: ERROR_FILE_NOT_FOUND");
  check(player == untouched, "a failed open leaves the handle untouched");
  check(letsplayfile(NULL, NULL, &player) == WINDOWPLAY_E_POINTER, "a null path: E_POINTER");
  check(getstate(NULL) == WINDOWPLAY_STATE_CLOSED, "getstate(NULL) is CLOSED");
  check(playbackPlay(NULL) == WINDOWPLAY_E_POINTER, "playbackPlay(NULL): E_POINTER");
  return failures ? 1 : 0;
}
