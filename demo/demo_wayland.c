/*
 * windowplay-demo --wayland: an xdg_toplevel of the demo's own that a player
 * draws into through letsplayfileWayland, with the same keys, lines and
 * title as on X11. The demo paints its surface black at the size the
 * compositor gives it (or its own, --size and WxH steps) and tells the
 * player each size it takes. Scripted keys go to the same handler as typed
 * ones: Wayland lets no client type into another.
 */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "demo_common.h"
#include "demo_wayland.h"
#include "windowplay.h"
#include "xdg-shell-client-protocol.h"

/* How often the title's clock is read while playing. */
#define CLOCK_SECONDS 0.1

/* All the state of the one window, passed as the data pointer to each Wayland listener and to the
   status callback. The main loop's thread does the work on it; on_status, on the library's thread,
   uses only the write end of wake. It must start zeroed, because destroy_window takes a null
   pointer to mean never created. */
struct host {
  const struct demo_options* options;
  const char* file;
  struct wl_display* display;
  struct wl_registry* registry;
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct wl_seat* seat;
  struct wl_keyboard* keyboard;
  struct xdg_wm_base* shell;
  struct wl_surface* surface;
  struct xdg_surface* xdg_surface;
  struct xdg_toplevel* toplevel;
  struct xkb_context* xkb;
  struct xkb_keymap* keymap;
  struct xkb_state* xkb_state;
  int width, height;                 /* the size the surface has */
  int pending_width, pending_height; /* what the compositor's configure asks */
  /* Set by the first configure; create_window waits for it before the player is opened. */
  int configured;
  struct wl_buffer* buffers[8]; /* ours, not yet released */
  CPlayer* player;
  /* The record that the shared code in demo_common.c prints from and updates. */
  struct demo_status status;
  /* The title last sent to the compositor, kept so that follow sends one only when the text
     changes. */
  char title[512];
  /* Set when the clip first plays and the player has been given the surface's size. Until then
     set_size repaints without calling resize_video. */
  int resized_once;
  int next_step;
  /* The time, on the clock of now_seconds, before which the next step does not run. */
  double step_due;
  int quit;
  int exit_status;
  int wake[2]; /* the status callback writes a byte, the main loop reads it */
};

/* The monotonic clock does not jump when the system time is set, so waits and the time-out keep
   their length. Only differences between two readings mean anything. */
static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void print_result(const char* what, windowplay_result result) {
  char text[160];
  demo_describe_result(result, text, sizeof text);
  printf("%s: %s\n", what, text);
  fflush(stdout);
}

static void fit_picture(struct host* h) {
  char what[64];
  snprintf(what, sizeof what, "resize %dx%d: resize_video", h->width, h->height);
  /* resize_video takes 16-bit sizes; parse_size holds --size and the WxH steps to 65535 so that
     they fit the cast. */
  print_result(what, resize_video(h->player, (unsigned short)h->width, (unsigned short)h->height));
}

/* The compositor has finished with the buffer. Its slot is cleared before it is destroyed, or
   destroy_window would destroy it a second time. */
static void release_buffer(void* data, struct wl_buffer* buffer) {
  struct host* h = data;
  for (size_t i = 0; i < sizeof h->buffers / sizeof h->buffers[0]; ++i)
    if (h->buffers[i] == buffer) h->buffers[i] = NULL;
  wl_buffer_destroy(buffer);
}
static const struct wl_buffer_listener buffer_listener = {release_buffer};

/* The demo's own content: black at its size, under the player's picture. */
static void paint(struct host* h) {
  /* Four bytes a pixel: 640x360 gives a stride of 2560 and a pool of 921600 bytes. */
  const int stride = h->width * 4;
  const size_t size = (size_t)stride * h->height;
  int fd = memfd_create("windowplay-demo", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  /* Zeros: black in XRGB, written by nobody. */
  struct wl_shm_pool* pool = wl_shm_create_pool(h->shm, fd, (int32_t)size);
  /* libwayland duplicates the descriptor when it queues the request, so ours can be closed at
     once. */
  close(fd);
  struct wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, h->width, h->height, stride, WL_SHM_FORMAT_XRGB8888);
  /* The buffer keeps the pool's memory alive after the pool object is gone. */
  wl_shm_pool_destroy(pool);
  size_t slot = 0;
  while (slot < sizeof h->buffers / sizeof h->buffers[0] && h->buffers[slot]) ++slot;
  if (slot == sizeof h->buffers / sizeof h->buffers[0]) {
    wl_buffer_destroy(buffer); /* the compositor holds them all: this size waits */
    return;
  }
  /* Recorded before the commit, so release_buffer finds the slot when the compositor lets go of
     the buffer. */
  h->buffers[slot] = buffer;
  wl_buffer_add_listener(buffer, &buffer_listener, h);
  wl_surface_attach(h->surface, buffer, 0, 0);
  wl_surface_damage(h->surface, 0, 0, h->width, h->height);
  /* Attach and damage are pending state; the commit applies them together. */
  wl_surface_commit(h->surface);
}

/* Shared by the compositor's configures and the script's WxH steps. An unchanged size costs
   neither a repaint nor a resize_video line. */
static void set_size(struct host* h, int width, int height) {
  if (width == h->width && height == h->height) return;
  h->width = width;
  h->height = height;
  paint(h);
  if (h->resized_once) fit_picture(h);
}

/* Typed and scripted keys both end here. Quitting only sets the flag, and the main loop leaves at
   its next test of it. */
static void run_key(struct host* h, const char* name) {
  printf("key %s\n", name);
  if (demo_run_action(demo_key_action(name), &h->status, h->player) == DEMO_ACTION_QUIT)
    h->quit = 1;
}

/* ---- the compositor's events ---- */

static void on_ping(void* data, struct xdg_wm_base* shell, uint32_t serial) {
  (void)data;
  /* A client that does not answer pings may be treated as hung by the compositor. */
  xdg_wm_base_pong(shell, serial);
}
static const struct xdg_wm_base_listener shell_listener = {on_ping};

static void on_toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width,
                                  int32_t height, struct wl_array* states) {
  (void)toplevel;
  (void)states;
  struct host* h = data;
  /* Only noted: xdg-shell sends the toplevel's configure before the xdg_surface configure that
     completes it, and on_surface_configure applies the size. */
  h->pending_width = width;
  h->pending_height = height;
}
static void on_toplevel_close(void* data, struct xdg_toplevel* toplevel) {
  (void)toplevel;
  ((struct host*)data)->quit = 1;
}
/* The two NULL entries belong to events of later xdg-shell versions, which are not sent because
   on_global binds version 1. Binding a higher version would need handlers here. */
static const struct xdg_toplevel_listener toplevel_listener = {on_toplevel_configure,
                                                               on_toplevel_close, NULL, NULL};

static void on_surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
  struct host* h = data;
  /* The configure has to be acknowledged before the commit that answers it, which paint makes
     below. */
  xdg_surface_ack_configure(surface, serial);
  /* 0 x 0: the size is the demo's to choose. */
  int width = h->pending_width > 0 ? h->pending_width : (h->width ? h->width : h->options->width);
  /* Each dimension is chosen separately: the compositor's if above 0, else the current one, else
     the option's. A first configure of 0 x 0 with the default options gives 640x360; one after an
     800x600 step keeps 800x600. */
  int height =
      h->pending_height > 0 ? h->pending_height : (h->height ? h->height : h->options->height);
  if (!h->configured) {
    h->configured = 1;
    h->width = width;
    h->height = height;
    /* The first buffer. xdg-shell forbids attaching one before the first configure, so painting
       starts here and not in create_window. */
    paint(h);
  } else {
    set_size(h, width, height);
  }
}
static const struct xdg_surface_listener surface_listener = {on_surface_configure};

static void on_keymap(void* data, struct wl_keyboard* keyboard, uint32_t format, int32_t fd,
                      uint32_t size) {
  (void)keyboard;
  struct host* h = data;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && h->xkb) {
    char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      struct xkb_keymap* keymap = xkb_keymap_new_from_string(
          h->xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
      /* The old keymap and state are given up only once the new map has compiled; a map that fails
         leaves the keyboard working as before. */
      if (keymap) {
        if (h->xkb_state) xkb_state_unref(h->xkb_state);
        if (h->keymap) xkb_keymap_unref(h->keymap);
        h->keymap = keymap;
        h->xkb_state = xkb_state_new(keymap);
      }
    }
  }
  /* The descriptor belongs to the client whatever the format, so it is closed on each path. */
  close(fd);
}
static void on_enter(void* data, struct wl_keyboard* keyboard, uint32_t serial,
                     struct wl_surface* surface, struct wl_array* keys) {
  (void)data, (void)keyboard, (void)serial, (void)surface, (void)keys;
}
static void on_leave(void* data, struct wl_keyboard* keyboard, uint32_t serial,
                     struct wl_surface* surface) {
  (void)data, (void)keyboard, (void)serial, (void)surface;
}

/* Gives the names demo_key_action knows, or NULL for a key the demo does not use. The symbol from
   the current layout is tried first, then the key's position. */
static const char* key_name(struct host* h, uint32_t key) {
  xkb_keysym_t sym = XKB_KEY_NoSymbol;
  /* evdev codes are 8 below xkb's */
  if (h->xkb_state) sym = xkb_state_key_get_one_sym(h->xkb_state, key + 8);
  switch (sym) {
    case XKB_KEY_space: return "space";
    case XKB_KEY_s: return "s";
    case XKB_KEY_p: return "p";
    case XKB_KEY_Left: return "Left";
    case XKB_KEY_Right: return "Right";
    case XKB_KEY_plus:
    case XKB_KEY_equal:
    case XKB_KEY_KP_Add: return "plus";
    case XKB_KEY_minus:
    case XKB_KEY_KP_Subtract: return "minus";
    case XKB_KEY_q: return "q";
    case XKB_KEY_Escape: return "Escape";
    default: break;
  }
  /* No keymap: the keys where a US keyboard has them. */
  switch (key) {
    case KEY_SPACE: return "space";
    case KEY_S: return "s";
    case KEY_P: return "p";
    case KEY_LEFT: return "Left";
    case KEY_RIGHT: return "Right";
    case KEY_EQUAL:
    case KEY_KPPLUS: return "plus";
    case KEY_MINUS:
    case KEY_KPMINUS: return "minus";
    case KEY_Q: return "q";
    case KEY_ESC: return "Escape";
    default: return NULL;
  }
}

static void on_key(void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t time,
                   uint32_t key, uint32_t state) {
  (void)keyboard, (void)serial, (void)time;
  struct host* h = data;
  /* Releases are ignored, or each key would act twice. */
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
  const char* name = key_name(h, key);
  if (name) run_key(h, name);
}
static void on_modifiers(void* data, struct wl_keyboard* keyboard, uint32_t serial,
                         uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  (void)keyboard, (void)serial;
  struct host* h = data;
  /* Keeps the modifiers and the layout group current, on which the symbol that key_name looks up
     depends. */
  if (h->xkb_state) xkb_state_update_mask(h->xkb_state, depressed, latched, locked, 0, 0, group);
}
static void on_repeat_info(void* data, struct wl_keyboard* keyboard, int32_t rate, int32_t delay) {
  (void)data, (void)keyboard, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {
    on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

static void on_capabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
  struct host* h = data;
  /* The event comes again when the seat's devices change; the test keeps a second keyboard from
     being made. */
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !h->keyboard) {
    h->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(h->keyboard, &keyboard_listener, h);
  }
}
static void on_seat_name(void* data, struct wl_seat* seat, const char* name) {
  (void)data, (void)seat, (void)name;
}
static const struct wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

/* Runs once for each global the compositor announces, during the first roundtrip of create_window,
   which then checks that the required ones were bound. */
static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
  struct host* h = data;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    h->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    h->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    h->shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(h->shell, &shell_listener, h);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !h->seat) {
    /* Version 4 is the one that brought repeat_info, the last event keyboard_listener handles. A
       higher cap would let in events that the listeners have no entry for. */
    h->seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 4 ? version : 4);
    wl_seat_add_listener(h->seat, &seat_listener, h);
  }
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* ---- the demo ---- */

static int create_window(struct host* h) {
  h->display = wl_display_connect(NULL);
  if (!h->display) {
    fprintf(stderr, "windowplay-demo: cannot connect to the Wayland display %s\n",
           getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "(WAYLAND_DISPLAY is not set)");
    return -1;
  }
  /* Made before any event is dispatched, since on_keymap can compile a keymap only with a context. */
  h->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  h->registry = wl_display_get_registry(h->display);
  wl_registry_add_listener(h->registry, &registry_listener, h);
  /* The roundtrip returns after the compositor has answered the registry request, so the globals
     are known by now. */
  if (wl_display_roundtrip(h->display) < 0 || !h->compositor || !h->shm || !h->shell) {
    fprintf(stderr, "windowplay-demo: the compositor has no xdg_wm_base, wl_compositor or wl_shm\n");
    return -1;
  }
  h->surface = wl_compositor_create_surface(h->compositor);
  h->xdg_surface = xdg_wm_base_get_xdg_surface(h->shell, h->surface);
  xdg_surface_add_listener(h->xdg_surface, &surface_listener, h);
  h->toplevel = xdg_surface_get_toplevel(h->xdg_surface);
  xdg_toplevel_add_listener(h->toplevel, &toplevel_listener, h);
  xdg_toplevel_set_app_id(h->toplevel, "windowplay-demo");
  xdg_toplevel_set_title(h->toplevel, "windowplay-demo");
  /* A commit without a buffer asks for the first configure; without it the loop below would wait
     for nothing. */
  wl_surface_commit(h->surface);
  /* Mapped, at its first size, before the library draws into it. */
  while (!h->configured)
    if (wl_display_dispatch(h->display) < 0) return -1;
  /* Waits until the compositor has processed the commit made by paint. */
  return wl_display_roundtrip(h->display) < 0 ? -1 : 0;
}

/* Runs the steps that are due, several in one pass if no wait comes between them. With "1 space 2
   q", the first pass only sets step_due a second ahead; the pass after that presses space and
   starts the two-second wait, and q follows when it is over. */
static void run_script(struct host* h, double now) {
  while (h->next_step < h->options->step_count && now >= h->step_due && !h->quit) {
    const struct demo_step* step = &h->options->steps[h->next_step++];
    switch (step->kind) {
      case DEMO_STEP_WAIT:
        /* Counted from the time this pass began, so a pass that comes late moves the steps after
           it too. */
        h->step_due = now + step->seconds;
        break;
      case DEMO_STEP_KEY:
        run_key(h, step->key);
        break;
      case DEMO_STEP_RESIZE:
        /* A toplevel that is not maximised or fullscreen has the size its
         * client gives it. */
        set_size(h, step->width, step->height);
        break;
      case DEMO_STEP_SHOT:
        break; /* refused when the options were read */
    }
  }
}

/* On a thread of the library's: only wakes the main loop, which reads the
 * status itself. */
static void WINDOWPLAY_CALL on_status(CPlayer* player, void* context) {
  (void)player;
  const struct host* h = context;
  char byte = 1;
  /* A full pipe has a wake-up waiting already. */
  if (write(h->wake[1], &byte, 1) < 0) return;
}

/* What follows from the status as last read. */
static void follow(struct host* h, double now) {
  if (h->status.played && !h->resized_once) {
    /* Set before the fit, and from here on set_size passes new sizes to the player itself. */
    h->resized_once = 1;
    fit_picture(h);
    /* A compositor may show the library's new sub-surface only from its
     * next repaint on (Weston does): our own commit brings one. */
    paint(h);
    /* The script's clock starts when the clip first plays, not when the program does. */
    h->step_due = now;
  }
  /* ended is cleared when the clip plays again, so this looks at the end of the current run. */
  if (h->status.ended && h->options->exit_at_end) h->quit = 1;
  char title[sizeof h->title];
  demo_status_title(&h->status, h->file, title, sizeof title);
  /* The title shows tenths of a second, so most readings in between need no request. */
  if (strcmp(title, h->title) != 0) {
    strcpy(h->title, title);
    xdg_toplevel_set_title(h->toplevel, title);
  }
}

/* Also cleans up after a create_window that stopped halfway, hence the tests. The order matters:
   xdg-shell wants the toplevel gone before its xdg_surface, and that before the wl_surface and the
   shell; the display goes last because destroying the others uses it. */
static void destroy_window(struct host* h) {
  if (h->keyboard) wl_keyboard_destroy(h->keyboard);
  if (h->toplevel) xdg_toplevel_destroy(h->toplevel);
  if (h->xdg_surface) xdg_surface_destroy(h->xdg_surface);
  if (h->surface) wl_surface_destroy(h->surface);
  for (size_t i = 0; i < sizeof h->buffers / sizeof h->buffers[0]; ++i)
    if (h->buffers[i]) wl_buffer_destroy(h->buffers[i]);
  if (h->seat) wl_seat_destroy(h->seat);
  if (h->shell) xdg_wm_base_destroy(h->shell);
  if (h->shm) wl_shm_destroy(h->shm);
  if (h->compositor) wl_compositor_destroy(h->compositor);
  if (h->registry) wl_registry_destroy(h->registry);
  if (h->xkb_state) xkb_state_unref(h->xkb_state);
  if (h->keymap) xkb_keymap_unref(h->keymap);
  if (h->xkb) xkb_context_unref(h->xkb);
  if (h->display) wl_display_disconnect(h->display);
}

int demo_wayland_run(const struct demo_options* options, const char* file) {
  /* Static, so it starts zeroed: null pointers, size 0, and an exit status equal to DEMO_EXIT_OK. */
  static struct host h;
  h.options = options;
  h.file = file;
  /* demo_parse_args refuses a shot step without --screenshot, so after this test the script holds
     no shot step. */
  if (options->screenshot) {
    fprintf(stderr, "windowplay-demo: --screenshot is for X11: a Wayland client reads no screen\n");
    return DEMO_EXIT_USAGE;
  }
  if (create_window(&h) != 0) {
    destroy_window(&h);
    return DEMO_EXIT_NO_WINDOW;
  }
  printf("wayland window %dx%d\n", h.width, h.height);

  windowplay_result result = letsplayfileWayland(file, h.display, h.surface, &h.player);
  demo_print_open(file, result);
  if (WINDOWPLAY_FAILED(result)) {
    destroy_window(&h);
    return demo_open_exit_status(result);
  }
  demo_status_init(&h.status);
  /* Set after demo_status_init, which would zero it, and before the first update, which prints it. */
  h.status.duration = getDuration(h.player);
  printf("duration %.3f s\n", demo_seconds(h.status.duration));
  demo_status_update(&h.status, h.player);
  if (pipe2(h.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    printf("windowplay-demo: no pipe for the status callback\n");
    return DEMO_EXIT_OPEN_FAILED;
  }
  /* The pipe has to exist first, because on_status may write to it as soon as it is registered. */
  print_result("setStatusCallback", setStatusCallback(h.player, on_status, &h));

  const double start = now_seconds();
  double next_tick = start;
  while (!h.quit) {
    double now = now_seconds();
    /* Key presses and wake-ups bring the loop round more often than the clock needs; next_tick
       keeps the readings CLOCK_SECONDS apart. */
    if (h.status.state == WINDOWPLAY_STATE_PLAYING && now >= next_tick) {
      demo_status_tick(&h.status, h.player);
      next_tick = now + CLOCK_SECONDS;
    }
    /* Goes before run_script: on the first pass after PLAYING it gives the player its size and
       sets step_due. */
    follow(&h, now);
    if (h.quit) break;
    if (h.status.played) run_script(&h, now);
    /* Counted from the start of the loop whether or not the clip ever plays. */
    if (options->timeout > 0 && now - start >= options->timeout) {
      fprintf(stderr, "timeout after %.1f s\n", options->timeout);
      h.exit_status = DEMO_EXIT_TIMEOUT;
      break;
    }
    /* Asleep until a key or a configure, the status callback, a step of the
     * script, the clock while playing, or the time-out. */
    double wake = -1;
    /* The earliest of the clock, the next step and the time-out wins; a negative wake means none
       applies, and poll then waits without limit. */
    if (h.status.state == WINDOWPLAY_STATE_PLAYING) wake = next_tick;
    if (h.status.played && h.next_step < options->step_count && (wake < 0 || h.step_due < wake))
      wake = h.step_due;
    if (options->timeout > 0 && (wake < 0 || start + options->timeout < wake))
      wake = start + options->timeout;
    int wait_ms = -1;
    /* The extra millisecond makes up for the truncation: 40.5 ms becomes 41, where 40 would wake
       the loop just too early. A time already past gives 0. */
    if (wake >= 0) wait_ms = wake > now ? (int)((wake - now) * 1000) + 1 : 0;
    /* The library reads on its own queue beside this; this loop reads ours. */
    while (wl_display_prepare_read(h.display) != 0) wl_display_dispatch_pending(h.display);
    /* Requests queued so far must be sent before sleeping, or the compositor would not see them
       and its replies would not come. */
    wl_display_flush(h.display);
    struct pollfd fds[2] = {{wl_display_get_fd(h.display), POLLIN, 0}, {h.wake[0], POLLIN, 0}};
    if (poll(fds, 2, wait_ms) > 0 && (fds[0].revents & POLLIN)) {
      /* Each successful wl_display_prepare_read must be ended by a read or a cancel; otherwise
         other threads reading the same display would be held up. */
      wl_display_read_events(h.display);
    } else {
      wl_display_cancel_read(h.display);
    }
    /* revents starts at 0 and stays 0 on a time-out, so the pipe is read only when poll found a
       byte in it. */
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      /* Empties the pipe, which is non-blocking, so the loop ends when nothing is left. Several
         wake-ups then cost one reading of the status. */
      while (read(h.wake[0], bytes, sizeof bytes) > 0) {
      }
      demo_status_update(&h.status, h.player);
    }
    /* Runs the listeners for what was read, on this thread: keys, configures and released buffers
       are handled here. */
    if (wl_display_dispatch_pending(h.display) < 0) {
      fprintf(stderr, "windowplay-demo: the compositor went away (%s)\n",
             strerror(wl_display_get_error(h.display)));
      h.quit = 1;
    }
  }
  /* Uses the status as last read and is printed before the player is closed. */
  printf("quit: %s, duration %.3f s, final position %.3f s\n", demo_state_name(h.status.state),
         demo_seconds(h.status.duration), demo_seconds(h.status.position));
  fflush(stdout);
  /* No call of on_status begins after this, nor runs: the pipe can go. */
  demo_close(h.player);
  close(h.wake[0]);
  close(h.wake[1]);
  /* Comes after demo_close because the player was given this display and surface to draw with. */
  destroy_window(&h);
  return h.exit_status;
}
