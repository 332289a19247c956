/* Shots of the test display and the checks made on them. */
#include "screen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const screen_rgb SCREEN_HOST = {48, 48, 208};
const screen_rgb SCREEN_BLACK = {0, 0, 0};

/* How far a channel may be from the colour expected: decoding, the
 * renderer's colour conversion and its scaling filter all move it a little. */
#define CHANNEL_SLACK 48
/* Pixels left out along the picture's edges, where the scaling filter
 * blends the picture into its border. */
#define EDGE_MARGIN 4
/* The share of a region's pixels that must have its colour. */
#define REQUIRED_SHARE 0.97
#define SHOT_TIMEOUT_MS 10000
/* How long a new window is left alone once it shows (wait_painted). */
#define SETTLE_MS 500

static void wait_painted(HWND hwnd);

static LRESULT CALLBACK screen_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

void screen_pump(DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    DWORD elapsed;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    elapsed = GetTickCount() - start;
    if (elapsed >= ms) {
      return;
    }
    MsgWaitForMultipleObjects(0, NULL, FALSE, ms - elapsed < 10 ? ms - elapsed : 10, QS_ALLINPUT);
  }
}

HWND screen_window(const char* title, int x, int y, int width, int height) {
  static ATOM registered;
  HWND hwnd;
  if (!registered) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = screen_window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(RGB(SCREEN_HOST.r, SCREEN_HOST.g, SCREEN_HOST.b));
    wc.lpszClassName = "windowplay_screen";
    registered = RegisterClassA(&wc);
  }
  hwnd = CreateWindowExA(0, "windowplay_screen", title, WS_POPUP | WS_VISIBLE, x, y, width, height,
                         NULL, NULL, GetModuleHandleA(NULL), NULL);
  if (hwnd == NULL) {
    fprintf(stderr, "screen: CreateWindowEx failed (%lu)\n", GetLastError());
    exit(100);
  }
  wait_painted(hwnd);
  return hwnd;
}

/* A binary PPM (P6, 8 bits) as ImageMagick writes it. */
static int read_ppm(const char* path, screen_shot* shot) {
  FILE* f = fopen(path, "rb");
  int values[3], n = 0, c;
  size_t size;
  if (f == NULL) {
    return -1;
  }
  if (fgetc(f) != 'P' || fgetc(f) != '6') {
    fclose(f);
    return -1;
  }
  while (n < 3) {
    c = fgetc(f);
    if (c == '#') {
      while (c != '\n' && c != EOF) c = fgetc(f);
    } else if (c >= '0' && c <= '9') {
      ungetc(c, f);
      if (fscanf(f, "%d", &values[n]) != 1) break;
      n++;
    } else if (c == EOF) {
      break;
    }
  }
  if (n < 3 || values[2] != 255 || values[0] <= 0 || values[1] <= 0) {
    fclose(f);
    return -1;
  }
  fgetc(f); /* the one white-space byte before the pixels */
  shot->width = values[0];
  shot->height = values[1];
  size = (size_t)shot->width * (size_t)shot->height * 3;
  shot->pixels = (unsigned char*)malloc(size);
  if (shot->pixels == NULL || fread(shot->pixels, 1, size, f) != size) {
    fclose(f);
    free(shot->pixels);
    shot->pixels = NULL;
    return -1;
  }
  fclose(f);
  return 0;
}

int screen_take(HWND hwnd, const char* name, screen_shot* shot) {
  const char* dir = getenv("WINDOWPLAY_SCREENSHOTS");
  char part[MAX_PATH], request[MAX_PATH], image[MAX_PATH];
  POINT origin = {0, 0};
  RECT client;
  FILE* f;
  DWORD start;

  memset(shot, 0, sizeof *shot);
  if (dir == NULL || *dir == '\0') {
    printf("  screen: no screenshots here (WINDOWPLAY_SCREENSHOTS is not set)\n");
    return -1;
  }
  ClientToScreen(hwnd, &origin);
  GetClientRect(hwnd, &client);
  snprintf(part, sizeof part, "%s\\%s.part", dir, name);
  snprintf(request, sizeof request, "%s\\%s.request", dir, name);
  snprintf(image, sizeof image, "%s\\%s.ppm", dir, name);
  f = fopen(part, "w");
  if (f == NULL) {
    printf("  screen: cannot write %s\n", part);
    return -1;
  }
  fprintf(f, "%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  fclose(f);
  /* Whole or not at all: the server reads requests as soon as they appear. */
  if (!MoveFileA(part, request)) {
    printf("  screen: cannot make %s (%lu)\n", request, GetLastError());
    return -1;
  }
  start = GetTickCount();
  while (GetFileAttributesA(image) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > SHOT_TIMEOUT_MS) {
      printf("  screen: no shot %s after %d ms\n", name, SHOT_TIMEOUT_MS);
      return -1;
    }
    screen_pump(10);
  }
  if (read_ppm(image, shot) != 0) {
    printf("  screen: %s is not a PPM image\n", image);
    return -1;
  }
  DeleteFileA(image);
  if (shot->width != client.right || shot->height != client.bottom) {
    printf("  screen: shot %s is %dx%d, the client area %ldx%ld\n", name, shot->width,
           shot->height, client.right, client.bottom);
    screen_free(shot);
    return -1;
  }
  return 0;
}

void screen_free(screen_shot* shot) {
  free(shot->pixels);
  shot->pixels = NULL;
}

static int close_to(const unsigned char* p, screen_rgb c) {
  return abs(p[0] - c.r) <= CHANNEL_SLACK && abs(p[1] - c.g) <= CHANNEL_SLACK &&
         abs(p[2] - c.b) <= CHANNEL_SLACK;
}

/* The share of pixels in [left, right) x [top, bottom) near one of the two
 * colours (the same one twice for one); 1 for an empty region. */
static double share(const screen_shot* shot, int left, int top, int right, int bottom,
                    screen_rgb a, screen_rgb b) {
  long total = 0, matching = 0;
  int x, y;
  for (y = top; y < bottom; y++) {
    for (x = left; x < right; x++) {
      const unsigned char* p = shot->pixels + ((size_t)y * shot->width + x) * 3;
      total++;
      matching += close_to(p, a) || close_to(p, b);
    }
  }
  return total == 0 ? 1.0 : (double)matching / (double)total;
}

/* Where a picture of video_width x video_height lies, fitted into the
 * shot: the full width with bars above and below, or the full height with
 * bars at the sides; and the shares of those bars that are host or black. */
typedef struct {
  int left, top, right, bottom;
  double before, after;
} fitted;

static fitted fit(const screen_shot* shot, int video_width, int video_height) {
  const int w = shot->width, h = shot->height, m = EDGE_MARGIN;
  fitted f;
  if ((long)w * video_height <= (long)h * video_width) {
    int ph = (int)(((long)w * video_height + video_width / 2) / video_width);
    f.left = 0;
    f.right = w;
    f.top = (h - ph) / 2;
    f.bottom = f.top + ph;
    f.before = share(shot, 0, 0, w, f.top - m, SCREEN_HOST, SCREEN_BLACK);
    f.after = share(shot, 0, f.bottom + m, w, h, SCREEN_HOST, SCREEN_BLACK);
  } else {
    int pw = (int)(((long)h * video_width + video_height / 2) / video_height);
    f.top = 0;
    f.bottom = h;
    f.left = (w - pw) / 2;
    f.right = f.left + pw;
    f.before = share(shot, 0, 0, f.left - m, h, SCREEN_HOST, SCREEN_BLACK);
    f.after = share(shot, f.right + m, 0, w, h, SCREEN_HOST, SCREEN_BLACK);
  }
  return f;
}

int screen_shows(const screen_shot* shot, int video_width, int video_height, screen_rgb colour,
                 char* what, size_t what_size) {
  const int w = shot->width, h = shot->height, m = EDGE_MARGIN;
  const fitted f = fit(shot, video_width, video_height);
  const int left = f.left, top = f.top, right = f.right, bottom = f.bottom;
  const double before = f.before, after = f.after;
  double picture;
  const unsigned char* centre;

  picture = share(shot, left + m, top + m, right - m, bottom - m, colour, colour);
  centre = shot->pixels + ((size_t)(h / 2) * w + w / 2) * 3;
  snprintf(what, what_size,
           "picture (%d,%d)-(%d,%d) of %dx%d: %.0f%% its colour (centre %d,%d,%d); "
           "around it %.0f%% and %.0f%% host or black",
           left, top, right, bottom, w, h, picture * 100, centre[0], centre[1], centre[2],
           before * 100, after * 100);
  return picture >= REQUIRED_SHARE && before >= REQUIRED_SHARE && after >= REQUIRED_SHARE;
}

int screen_shows_quarters(const screen_shot* shot, int video_width, int video_height,
                          const screen_rgb quarters[4], char* what, size_t what_size) {
  const int m = EDGE_MARGIN;
  const fitted f = fit(shot, video_width, video_height);
  const int mx = (f.left + f.right) / 2, my = (f.top + f.bottom) / 2;
  const int xs[3] = {f.left, mx, f.right}, ys[3] = {f.top, my, f.bottom};
  double shares[4];
  int i, ok = f.before >= REQUIRED_SHARE && f.after >= REQUIRED_SHARE;
  for (i = 0; i < 4; i++) {
    const int col = i % 2, row = i / 2;
    shares[i] = share(shot, xs[col] + m, ys[row] + m, xs[col + 1] - m, ys[row + 1] - m,
                      quarters[i], quarters[i]);
    ok = ok && shares[i] >= REQUIRED_SHARE;
  }
  snprintf(what, what_size,
           "picture (%d,%d)-(%d,%d) of %dx%d: its quarters %.0f%%, %.0f%%, %.0f%% and %.0f%% "
           "their colours; around it %.0f%% and %.0f%% host or black",
           f.left, f.top, f.right, f.bottom, shot->width, shot->height, shares[0] * 100,
           shares[1] * 100, shares[2] * 100, shares[3] * 100, f.before * 100, f.after * 100);
  return ok;
}

/* Waits until the window is on the screen, painted in the host's colour,
 * and then a little longer. Wine's video renderer acts on a window that is
 * younger than a few hundred milliseconds otherwise than on a settled one
 * (its picture there follows later resizes, at random): every window is
 * settled before anything plays in it, so that the host and the probe meet
 * the same renderer. */
static void wait_painted(HWND hwnd) {
  static int count;
  DWORD start = GetTickCount();
  for (;;) {
    screen_shot shot;
    char name[32];
    double painted = 0;
    snprintf(name, sizeof name, "window%d", count++);
    screen_pump(20);
    if (screen_take(hwnd, name, &shot) != 0) {
      return;
    }
    painted = share(&shot, 0, 0, shot.width, shot.height, SCREEN_HOST, SCREEN_HOST);
    screen_free(&shot);
    if (painted >= REQUIRED_SHARE) {
      screen_pump(SETTLE_MS);
      return;
    }
    if (GetTickCount() - start > SHOT_TIMEOUT_MS) {
      printf("  screen: the window is not on the screen after %d ms\n", SHOT_TIMEOUT_MS);
      return;
    }
  }
}
