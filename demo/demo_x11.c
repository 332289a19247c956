/*
 * windowplay-demo on X11: a resizable Xlib window that a player draws into,
 * driven through the library's public functions only (windowplay.h). With
 * --wayland the demo's Wayland host (demo_wayland.c) runs instead.
 *
 * The player's status callback wakes the main loop through a pipe; the loop
 * reads the status and prints each change of state as a line "state NAME (N)
 * at P s of D s: CAUSE", where P is where the clip stands. While it plays, the
 * title's clock is read ten times a second; otherwise nothing is polled.
 */
#define _GNU_SOURCE /* pipe2 */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "demo_common.h"
#include "demo_wayland.h"
#include "png_write.h"
#include "windowplay.h"

/* How often the title's clock is read while the clip plays. */
#define CLOCK_SECONDS 0.1

struct host {
  struct demo_options options;
  const char* file;
  Display* display;
  Window window;
  Atom wm_delete;
  int width, height; /* as the last ConfigureNotify said */
  CPlayer* player;
  int wake[2];  /* the status callback writes a byte, the main loop reads it */
  struct demo_status status;
  char title[512];
  int resized_once;    /* resize_video called once the picture exists */
  int next_step;       /* the script's next step, once playback started */
  /* In now_seconds time. tick sets it when playback starts and each wait step moves it on. */
  double step_due;
  /* Set before the automatic screenshot is tried, so a failed one is not repeated. */
  int mid_shot_done;
  int quit;
  int exit_status;
};

/* The monotonic clock is not moved by changes to the time of day, which would upset waits and the
   timeout. 5 s and 250000000 ns give 5.25. */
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
  print_result(what, resize_video(h->player, (unsigned short)h->width, (unsigned short)h->height));
}

/* Scales one colour of a pixel to 0..255. With mask 0xF800 the shift is 11 and the width 5 bits,
   so 31 becomes 31 * 255 / 31 = 255 and 16 becomes 131. Wider channels keep their top 8 bits: in a
   10-bit one, 1023 >> 2 is 255. */
static int channel(unsigned long pixel, unsigned long mask) {
  /* __builtin_ctzl is undefined for 0, so an absent channel has to leave here. */
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  int bits = __builtin_popcountl(mask);
  unsigned long v = (pixel & mask) >> shift;
  return bits >= 8 ? (int)(v >> (bits - 8)) : (int)(v * 255 / ((1ul << bits) - 1));
}

/* The window's pixels as the server has them, into --screenshot. */
static int save_screenshot(struct host* h) {
  XImage* image = XGetImage(h->display, h->window, 0, 0, (unsigned)h->width,
                            (unsigned)h->height, AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "screenshot %s: the window could not be read\n", h->options.screenshot);
    return -1;
  }
  uint8_t* rgb = malloc((size_t)h->width * h->height * 3);
  int rc = -1;
  if (rgb) {
    uint8_t* p = rgb;
    for (int y = 0; y < h->height; ++y)
      for (int x = 0; x < h->width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        *p++ = (uint8_t)channel(pixel, image->red_mask);
        *p++ = (uint8_t)channel(pixel, image->green_mask);
        *p++ = (uint8_t)channel(pixel, image->blue_mask);
      }
    rc = demo_write_png(h->options.screenshot, rgb, h->width, h->height);
    free(rgb);
  }
  XDestroyImage(image);
  if (rc == 0)
    printf("screenshot %s (%dx%d)\n", h->options.screenshot, h->width, h->height);
  else
    fprintf(stderr, "screenshot %s: could not be written\n", h->options.screenshot);
  fflush(stdout);
  return rc;
}

/* A scripted key goes to the server and back, like a typed one. */
static void send_key(struct host* h, const char* name) {
  XKeyEvent key;
  memset(&key, 0, sizeof key);
  key.type = KeyPress;
  key.display = h->display;
  key.window = h->window;
  key.root = DefaultRootWindow(h->display);
  key.same_screen = True;
  key.time = CurrentTime;
  /* The script's names are X keysym names, but the event carries a keycode and no modifiers. On a
     keyboard where plus is Shift and equal, "plus" therefore comes back as XK_equal, which
     key_name also accepts. */
  key.keycode = XKeysymToKeycode(h->display, XStringToKeysym(name));
  XSendEvent(h->display, h->window, True, KeyPressMask, (XEvent*)&key);
  XFlush(h->display);
}

static const char* key_name(XKeyEvent* event) {
  /* Index 0 is the key's unshifted symbol, so Shift and Caps Lock make no difference. NULL means
     the demo has no use for the key. */
  switch (XLookupKeysym(event, 0)) {
    case XK_space: return "space";
    case XK_s: return "s";
    case XK_p: return "p";
    case XK_Left: return "Left";
    case XK_Right: return "Right";
    case XK_plus:
    case XK_equal: /* unshifted, on the same key */
    case XK_KP_Add: return "plus";
    case XK_minus:
    case XK_KP_Subtract: return "minus";
    case XK_q: return "q";
    case XK_Escape: return "Escape";
    default: return NULL;
  }
}

static void handle_event(struct host* h, XEvent* event) {
  switch (event->type) {
    case Expose:
      /* One exposure can arrive as several rectangles, with count giving how many follow. Three of
         them carry 2, 1 and 0, and the picture is repainted once, at the last. */
      if (event->xexpose.count == 0) print_result("expose: repaint_video", repaint_video(h->player));
      break;
    case ConfigureNotify:
      /* ConfigureNotify also reports moves, which need no new fit. */
      if (event->xconfigure.width != h->width || event->xconfigure.height != h->height) {
        h->width = event->xconfigure.width;
        h->height = event->xconfigure.height;
        fit_picture(h);
      }
      break;
    case KeyPress: {
      const char* name = key_name(&event->xkey);
      if (!name) break;
      printf("key %s\n", name);
      if (demo_run_action(demo_key_action(name), &h->status, h->player) == DEMO_ACTION_QUIT)
        h->quit = 1;
      break;
    }
    case ClientMessage:
      /* The window manager asks for the window to be closed; ending the main loop lets the player
         be closed in order. */
      if ((Atom)event->xclient.data.l[0] == h->wm_delete) h->quit = 1;
      break;
    default:
      break;
  }
}

/* now is fixed for the call: a 2 s wait met at 10.0 sets step_due to 12.0 and stops the loop. Keys
   and resizes take effect later, when main reads the events they cause; a failed screenshot sets
   quit, which drops the remaining steps. */
static void run_script(struct host* h, double now) {
  while (h->next_step < h->options.step_count && now >= h->step_due && !h->quit) {
    const struct demo_step* step = &h->options.steps[h->next_step++];
    switch (step->kind) {
      case DEMO_STEP_WAIT:
        h->step_due = now + step->seconds;
        break;
      case DEMO_STEP_KEY:
        send_key(h, step->key);
        break;
      case DEMO_STEP_RESIZE:
        /* Through the server: the ConfigureNotify drives resize_video. */
        XResizeWindow(h->display, h->window, (unsigned)step->width, (unsigned)step->height);
        XFlush(h->display);
        break;
      case DEMO_STEP_SHOT:
        /* Waits until the server has processed the requests sent so far, so the screenshot shows
           their effect. */
        XSync(h->display, False);
        if (save_screenshot(h) != 0) {
          h->exit_status = DEMO_EXIT_SCREENSHOT;
          h->quit = 1;
        }
        break;
    }
  }
}

static void update_title(struct host* h) {
  char title[sizeof h->title];
  demo_status_title(&h->status, h->file, title, sizeof title);
  /* Spares the server two property changes on each tick that leaves the text as it was. */
  if (strcmp(title, h->title) == 0) return;
  strcpy(h->title, title);
  XStoreName(h->display, h->window, title);
  /* XStoreName sets the older WM_NAME; this property carries the same bytes marked as UTF-8. The 8
     is the bits per item, so the length is in bytes, without the terminator. */
  XChangeProperty(h->display, h->window, XInternAtom(h->display, "_NET_WM_NAME", False),
                  XInternAtom(h->display, "UTF8_STRING", False), 8, PropModeReplace,
                  (const unsigned char*)title, (int)strlen(title));
}

/* On a thread of the library's: only wakes the main loop, which reads the
 * status itself (Xlib is not for this thread). */
static void WINDOWPLAY_CALL on_status(CPlayer* player, void* context) {
  const struct host* h = context;
  char byte = 1;
  /* A full pipe has a wake-up waiting already. */
  if (write(h->wake[1], &byte, 1) < 0) return;
}

/* What follows from the status as last read. */
static void follow(struct host* h, double now) {
  if (h->status.played && !h->resized_once) {
    /* The picture exists once the player plays: fit it to the window. */
    h->resized_once = 1;
    fit_picture(h);
    h->step_due = now;
  }
  if (h->options.screenshot && !h->options.has_shot_step && !h->mid_shot_done &&
      h->status.state == WINDOWPLAY_STATE_PLAYING &&
      h->status.position * 2 >= (h->status.duration > 0 ? h->status.duration : 20000000)) {
    h->mid_shot_done = 1;
    XSync(h->display, False);
    if (save_screenshot(h) != 0) {
      h->exit_status = DEMO_EXIT_SCREENSHOT;
      h->quit = 1;
    }
  }
  if (h->status.ended && h->options.exit_at_end) h->quit = 1;
  update_title(h);
  XFlush(h->display);
}

static int create_window(struct host* h) {
  h->display = XOpenDisplay(NULL);
  if (!h->display) {
    fprintf(stderr, "windowplay-demo: cannot open the display %s\n",
           getenv("DISPLAY") ? getenv("DISPLAY") : "(DISPLAY is not set)");
    return -1;
  }
  int screen = DefaultScreen(h->display);
  XSetWindowAttributes attributes;
  attributes.background_pixel = BlackPixel(h->display, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
  /* Kept while covered by other windows, so that a screenshot reads the
   * picture as drawn. */
  attributes.backing_store = WhenMapped;
  h->window = XCreateWindow(h->display, RootWindow(h->display, screen), 0, 0,
                            (unsigned)h->options.width, (unsigned)h->options.height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWBackingStore | CWEventMask, &attributes);
  h->width = h->options.width;
  h->height = h->options.height;
  XClassHint class_hint = {"windowplay-demo", "WindowplayDemo"};
  XSetClassHint(h->display, h->window, &class_hint);
  h->wm_delete = XInternAtom(h->display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(h->display, h->window, &h->wm_delete, 1);
  XMapWindow(h->display, h->window);
  /* The window exists on the server before the library opens it. */
  XSync(h->display, False);
  return 0;
}

static const char* choose_file(struct host* h, char* sample, size_t size) {
  if (h->options.file) return h->options.file;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return NULL;
  self[n] = '\0';
  if (demo_sample_path(self, sample, size) != 0 || access(sample, R_OK) != 0) {
    fprintf(stderr, "windowplay-demo: no FILE given and no sample clip at %s\n", sample);
    return NULL;
  }
  return sample;
}

int main(int argc, char** argv) {
  static struct host h;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      demo_print_usage(argv[0]);
      return DEMO_EXIT_OK;
    }
  if (demo_parse_args(argc, argv, &h.options) != 0) {
    fprintf(stderr, "try %s --help\n", argv[0]);
    return DEMO_EXIT_USAGE;
  }
  char sample[PATH_MAX + 64];
  h.file = choose_file(&h, sample, sizeof sample);
  if (!h.file) return DEMO_EXIT_NO_SAMPLE;
  if (h.options.wayland) return demo_wayland_run(&h.options, h.file);
  if (create_window(&h) != 0) return DEMO_EXIT_NO_WINDOW;
  printf("window 0x%lx %dx%d\n", (unsigned long)h.window, h.width, h.height);

  windowplay_result result =
      letsplayfile(h.file, (windowplay_window)(uintptr_t)h.window, &h.player);
  demo_print_open(h.file, result);
  if (WINDOWPLAY_FAILED(result)) {
    XCloseDisplay(h.display);
    return demo_open_exit_status(result);
  }
  demo_status_init(&h.status);
  h.status.duration = getDuration(h.player);
  printf("duration %.3f s\n", demo_seconds(h.status.duration));
  demo_status_update(&h.status, h.player);
  if (pipe2(h.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    printf("windowplay-demo: no pipe for the status callback\n");
    return DEMO_EXIT_OPEN_FAILED;
  }
  print_result("setStatusCallback", setStatusCallback(h.player, on_status, &h));

  const double start = now_seconds();
  double next_tick = start;
  while (!h.quit) {
    double now = now_seconds();
    if (h.status.state == WINDOWPLAY_STATE_PLAYING && now >= next_tick) {
      demo_status_tick(&h.status, h.player);
      next_tick = now + CLOCK_SECONDS;
    }
    follow(&h, now);
    if (h.quit) break;
    if (h.status.played) run_script(&h, now);
    if (h.options.timeout > 0 && now - start >= h.options.timeout) {
      fprintf(stderr, "timeout after %.1f s\n", h.options.timeout);
      h.exit_status = DEMO_EXIT_TIMEOUT;
      break;
    }
    /* Asleep until a key, the status callback, a step of the script, the
     * clock while playing, or the time-out. */
    double wake = -1;
    if (h.status.state == WINDOWPLAY_STATE_PLAYING) wake = next_tick;
    if (h.status.played && h.next_step < h.options.step_count && (wake < 0 || h.step_due < wake))
      wake = h.step_due;
    if (h.options.timeout > 0 && (wake < 0 || start + h.options.timeout < wake))
      wake = start + h.options.timeout;
    int wait_ms = -1;
    if (wake >= 0) wait_ms = wake > now ? (int)((wake - now) * 1000) + 1 : 0;
    struct pollfd fds[2] = {{ConnectionNumber(h.display), POLLIN, 0}, {h.wake[0], POLLIN, 0}};
    if (!XPending(h.display)) poll(fds, 2, wait_ms);
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      while (read(h.wake[0], bytes, sizeof bytes) > 0) {
      }
      demo_status_update(&h.status, h.player);
    }
    while (!h.quit && XPending(h.display)) {
      XEvent event;
      XNextEvent(h.display, &event);
      handle_event(&h, &event);
    }
  }
  printf("quit: %s, duration %.3f s, final position %.3f s\n", demo_state_name(h.status.state),
         demo_seconds(h.status.duration), demo_seconds(h.status.position));
  fflush(stdout);
  /* No call of on_status begins after this, nor runs: the pipe can go. */
  demo_close(h.player);
  close(h.wake[0]);
  close(h.wake[1]);
  XCloseDisplay(h.display);
  return h.exit_status;
}
