/*
 * A host that knows windowplay only by its header and the path of the shared
 * library: it loads it with dlopen, plays a clip into a window of its own
 * through the functions of windowplay.h, and exits 0 when everything behaved.
 *
 *   dlopen_host LIBRARY CLIP
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/xcb.h>

#include "windowplay.h"

/* Drives one player through a fixed script: main fills the `wp` table from the loaded library,
   makes a window, opens the clip, then plays, pauses, stops and replays it to the end. The order
   matters, since each check relies on the state the previous call left. A failed CHECK only adds
   to this count and the run goes on, so one run can report several failures; a missing library,
   export or player ends it at once. */
static int g_failures = 0;

#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      g_failures++;                                               \
    }                                                             \
  } while (0)

/* dlsym returns untyped pointers that main stores through a void** cast, so nothing compares these
   signatures with the library's: they have to match windowplay.h by hand. */
static struct {
  windowplay_result (*letsplayfile)(const char*, windowplay_window, CPlayer**);
  windowplay_result (*playbackPlay)(CPlayer*);
  windowplay_result (*playbackPause)(CPlayer*);
  windowplay_result (*playbackstop)(CPlayer*);
  windowplay_time (*getDuration)(CPlayer*);
  windowplay_time (*getCurrentPlaybackPosition)(CPlayer*);
  int (*getstate)(CPlayer*);
  windowplay_result (*repaint_video)(CPlayer*);
  windowplay_result (*resize_video)(CPlayer*, unsigned short, unsigned short);
} wp;

/* Exits instead of counting a failure, because a null entry in the table would crash at its first
   call. */
static void* Symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    exit(1);
  }
  return p;
}

static void SleepMs(long ms) {
  /* tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. */
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* Waits up to `ms` for the player to reach `state`. */
static int WaitForState(CPlayer* player, int state, long ms) {
  /* Counts only the sleeps asked for, so the real wait can exceed `ms`; 10000 allows 2000 polls. */
  for (long waited = 0; waited < ms; waited += 5) {
    if (wp.getstate(player) == state) return 1;
    SleepMs(5);
  }
  /* Looks once more, for a state reached during the last sleep. */
  return wp.getstate(player) == state;
}

/* A plain window of the host's own, or 0 without a display. */
static windowplay_window MakeWindow(xcb_connection_t** connection) {
  *connection = xcb_connect(NULL, NULL);
  /* xcb_connect returns an object even on failure, which still has to be disconnected; main does
     that through the out parameter. */
  if (xcb_connection_has_error(*connection)) return NULL;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(*connection)).data;
  xcb_window_t window = xcb_generate_id(*connection);
  xcb_create_window(*connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 240, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
  xcb_map_window(*connection, window);
  /* xcb buffers requests: unflushed, the window might not exist on the server when the library is
     given its id. */
  xcb_flush(*connection);
  return (windowplay_window)(uintptr_t)window;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY CLIP\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  *(void**)&wp.letsplayfile = Symbol(library, "letsplayfile");
  *(void**)&wp.playbackPlay = Symbol(library, "playbackPlay");
  *(void**)&wp.playbackPause = Symbol(library, "playbackPause");
  *(void**)&wp.playbackstop = Symbol(library, "playbackstop");
  *(void**)&wp.getDuration = Symbol(library, "getDuration");
  *(void**)&wp.getCurrentPlaybackPosition = Symbol(library, "getCurrentPlaybackPosition");
  *(void**)&wp.getstate = Symbol(library, "getstate");
  *(void**)&wp.repaint_video = Symbol(library, "repaint_video");
  *(void**)&wp.resize_video = Symbol(library, "resize_video");
  /* The platform underneath is not part of the interface. */
  CHECK(dlsym(library, "MFStartup") == NULL);
  /* dlsym on a handle searches the library's dependencies too, so these names must be absent there
     as well. */
  CHECK(dlsym(library, "_ZN7CPlayer6CreateEP6HWND__PPS_") == NULL);

  xcb_connection_t* connection = NULL;
  windowplay_window window = MakeWindow(&connection);

  CPlayer* player = NULL;
  CHECK(wp.letsplayfile(argv[2], window, &player) == WINDOWPLAY_S_OK);
  if (!player) return 1;
  CHECK(wp.getDuration(player) > 0);
  CHECK(WaitForState(player, WINDOWPLAY_STATE_PLAYING, 10000));
  /* Play is refused while already playing, hence the wait for PLAYING first. */
  CHECK(wp.playbackPlay(player) == WINDOWPLAY_E_INVALIDREQUEST);
  CHECK(wp.resize_video(player, 160, 120) == WINDOWPLAY_S_OK);
  CHECK(wp.repaint_video(player) == WINDOWPLAY_S_OK);

  windowplay_time position = 0;
  /* Polls for about a second at most, as the position may still be 0 just after the start. */
  for (int i = 0; i < 200 && position == 0; i++, SleepMs(5))
    position = wp.getCurrentPlaybackPosition(player);
  CHECK(position > 0);

  CHECK(wp.playbackPause(player) == WINDOWPLAY_S_OK);
  CHECK(wp.getstate(player) == WINDOWPLAY_STATE_PAUSED);
  /* A paused player is expected to report 0, so the check for a positive position has to come
     before the pause. */
  CHECK(wp.getCurrentPlaybackPosition(player) == 0);
  CHECK(wp.playbackPlay(player) == WINDOWPLAY_S_OK);
  CHECK(wp.playbackstop(player) == WINDOWPLAY_S_OK);
  CHECK(wp.getstate(player) == WINDOWPLAY_STATE_STOPPED);
  CHECK(wp.playbackPlay(player) == WINDOWPLAY_S_OK);
  /* Plays to the end by itself. */
  CHECK(WaitForState(player, WINDOWPLAY_STATE_STOPPED, 10000));

  CHECK(wp.getstate(NULL) == 0);
  CHECK(wp.playbackPlay(NULL) == WINDOWPLAY_E_POINTER);

  if (connection) xcb_disconnect(connection);
  if (g_failures) fprintf(stderr, "%d checks failed\n", g_failures);
  return g_failures ? 1 : 0;
}
