/*
 * windowplay-demo on Windows: a resizable Win32 window that a player draws
 * into, driven through the library's public functions only (windowplay.h).
 * The same keys, options and printed lines as the X11 host; --screenshot is
 * X11's alone.
 * The player's status callback posts a message to the window, whose
 * procedure reads the status; a timer runs the title's clock and the script.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "demo_common.h"
#include "windowplay.h"

#define CLOCK_TIMER_ID 1
/* A step of the script or the time-out is looked at when tick runs, so it can come up to about
   this many milliseconds late. */
#define CLOCK_MS 100
/* Shared by outer_size and CreateWindowA: the frame that is measured must be the frame that is
   made, or the client area misses the size asked for. */
#define WINDOW_STYLE WS_OVERLAPPEDWINDOW
/* Posted by the status callback. */
#define WM_APP_STATUS (WM_APP + 1)

struct host {
  struct demo_options options;
  const char* file;
  HWND window;
  int width, height; /* the client area, as the last WM_SIZE said */
  CPlayer* player;
  struct demo_status status;
  char title[512];
  int resized_once;
  int next_step;
  /* In milliseconds of GetTickCount64, like start. */
  ULONGLONG step_due;
  ULONGLONG start;
  /* Must be set before DestroyWindow, which runs WM_DESTROY before it returns; that case hands the
     value to PostQuitMessage. */
  int exit_status;
};

/* Starts zeroed, so player is NULL until letsplayfile fills it in; window_proc already runs before
   that and tests for it. */
static struct host g;

static void print_result(const char* what, windowplay_result result) {
  char text[160];
  demo_describe_result(result, text, sizeof text);
  printf("%s: %s\n", what, text);
  fflush(stdout);
}

/* The sizes come from the 16-bit halves of WM_SIZE's lparam, so the casts to unsigned short lose
   nothing. */
static void fit_picture(void) {
  char what[64];
  snprintf(what, sizeof what, "resize %dx%d: resize_video", g.width, g.height);
  print_result(what, resize_video(g.player, (unsigned short)g.width, (unsigned short)g.height));
}

/* The outer size that gives a client area of width x height. */
static void outer_size(int width, int height, int* outer_width, int* outer_height) {
  RECT rc = {0, 0, width, height};
  /* Grows the rectangle outwards, so left and top turn negative. With a frame of 8 at the sides
     and bottom and 31 on top, 640x480 becomes {-8, -31, 648, 488}, an outer size of 656x519. */
  AdjustWindowRect(&rc, WINDOW_STYLE, FALSE);
  *outer_width = rc.right - rc.left;
  *outer_height = rc.bottom - rc.top;
}

static WPARAM key_code(const char* name) {
  if (strcmp(name, "space") == 0) return VK_SPACE;
  if (strcmp(name, "Escape") == 0) return VK_ESCAPE;
  if (strcmp(name, "Left") == 0) return VK_LEFT;
  if (strcmp(name, "Right") == 0) return VK_RIGHT;
  if (strcmp(name, "plus") == 0) return VK_OEM_PLUS;
  if (strcmp(name, "minus") == 0) return VK_OEM_MINUS;
  /* Holds for one lower-case letter: 's' - 'a' + 'A' is 'S', the code that key_name maps back to
     "s". */
  return (WPARAM)(name[0] - 'a' + 'A'); /* s, p, q: their virtual-key codes */
}

static const char* key_name(WPARAM vk) {
  switch (vk) {
    case VK_SPACE: return "space";
    case 'S': return "s";
    case 'P': return "p";
    case VK_LEFT: return "Left";
    case VK_RIGHT: return "Right";
    case VK_OEM_PLUS: /* + and =, one key */
    case VK_ADD: return "plus";
    case VK_OEM_MINUS:
    case VK_SUBTRACT: return "minus";
    case 'Q': return "q";
    case VK_ESCAPE: return "Escape";
    default: return NULL;
  }
}

static void run_script(ULONGLONG now) {
  /* Steps run in one pass until a wait moves step_due past now; a wait of 0 seconds does not end
     the pass. */
  while (g.next_step < g.options.step_count && now >= g.step_due) {
    const struct demo_step* step = &g.options.steps[g.next_step++];
    int w, h;
    switch (step->kind) {
      case DEMO_STEP_WAIT:
        /* Counted from the tick that reaches the step: 1.5 s met at 10000 is due at 11500, and the
           steps after it hold until then. */
        g.step_due = now + (ULONGLONG)(step->seconds * 1000);
        break;
      case DEMO_STEP_KEY:
        /* Through the message queue, like a typed key. */
        PostMessageA(g.window, WM_KEYDOWN, key_code(step->key), 0);
        break;
      case DEMO_STEP_RESIZE:
        /* The WM_SIZE that follows drives resize_video. */
        outer_size(step->width, step->height, &w, &h);
        /* The flags make Windows ignore the NULL and the 0, 0, so position and stacking stay as
           they are. */
        SetWindowPos(g.window, NULL, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
      case DEMO_STEP_SHOT:
        break; /* refused when the options were read */
    }
  }
}

/* On a thread of the library's: the window's thread reads the status. */
static void WINDOWPLAY_CALL on_status(CPlayer* player, void* context) {
  /* Posting returns without waiting for the window's thread; the context is the window handle
     given to setStatusCallback. */
  PostMessageA((HWND)context, WM_APP_STATUS, 0, 0);
}

/* The clock, the script and what follows from the status as last read. */
static void tick(void) {
  ULONGLONG now = GetTickCount64();
  demo_status_tick(&g.status, g.player);
  /* The script's time starts here, at the first tick that finds the clip played, and its first
     steps run in this same tick. */
  if (g.status.played && !g.resized_once) {
    g.resized_once = 1;
    fit_picture();
    g.step_due = now;
  }
  if (g.status.played) run_script(now);
  char title[sizeof g.title];
  demo_status_title(&g.status, g.file, title, sizeof title);
  /* The caption is set when the text differs, not at each tick; both arrays have one size, so the
     copy fits. */
  if (strcmp(title, g.title) != 0) {
    strcpy(g.title, title);
    SetWindowTextA(g.window, title);
  }
  if (g.status.ended && g.options.exit_at_end) {
    DestroyWindow(g.window);
    /* Leaves before the time-out test, which could otherwise still change the exit status and
       destroy the window again. */
    return;
  }
  /* Zero means no limit; 2.5 gives 2500 ms, counted from after the file was opened. */
  if (g.options.timeout > 0 && now - g.start >= (ULONGLONG)(g.options.timeout * 1000)) {
    fprintf(stderr, "timeout after %.1f s\n", g.options.timeout);
    g.exit_status = DEMO_EXIT_TIMEOUT;
    DestroyWindow(g.window);
  }
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      /* Marks the area as painted, without which WM_PAINT would keep coming, and erases to black
         where needed; repaint_video therefore has to follow it. */
      BeginPaint(window, &ps);
      if (g.player) print_result("expose: repaint_video", repaint_video(g.player));
      EndPaint(window, &ps);
      return 0;
    }
    case WM_SIZE: {
      int width = LOWORD(lparam), height = HIWORD(lparam);
      /* A minimized window reports 0x0; skipping that keeps the last real size, so restoring to
         the same size calls no resize_video. */
      if (wparam == SIZE_MINIMIZED || (width == g.width && height == g.height)) return 0;
      g.width = width;
      g.height = height;
      if (g.player) fit_picture();
      return 0;
    }
    case WM_KEYDOWN: {
      const char* name = key_name(wparam);
      if (!name || !g.player) break;
      printf("key %s\n", name);
      if (demo_run_action(demo_key_action(name), &g.status, g.player) == DEMO_ACTION_QUIT)
        DestroyWindow(window);
      return 0;
    }
    case WM_TIMER:
      if (wparam == CLOCK_TIMER_ID && g.player) tick();
      return 0;
    case WM_APP_STATUS:
      if (g.player) {
        demo_status_update(&g.status, g.player);
        /* Shows the change at once instead of at the next timer message. */
        tick();
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(g.exit_status);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

static int create_window(void) {
  HINSTANCE instance = GetModuleHandleA(NULL);
  WNDCLASSA wc;
  memset(&wc, 0, sizeof wc);
  /* A change of either dimension invalidates the whole client area, so a WM_PAINT follows it. */
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(NULL, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszClassName = "WindowplayDemo";
  if (!RegisterClassA(&wc)) return -1;
  int w, h;
  outer_size(g.options.width, g.options.height, &w, &h);
  g.window = CreateWindowA("WindowplayDemo", "windowplay-demo", WINDOW_STYLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, w, h, NULL, NULL, instance, NULL);
  if (!g.window) return -1;
  ShowWindow(g.window, SW_SHOW);
  /* Paints the black background now, since the message loop starts only after the file is opened. */
  UpdateWindow(g.window);
  return 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      demo_print_usage(argv[0]);
      return DEMO_EXIT_OK;
    }
  if (demo_parse_args(argc, argv, &g.options) != 0) {
    fprintf(stderr, "try %s --help\n", argv[0]);
    return DEMO_EXIT_USAGE;
  }
  if (g.options.screenshot) {
    fprintf(stderr, "windowplay-demo: --screenshot is not available on Windows\n");
    return DEMO_EXIT_USAGE;
  }
  if (g.options.wayland) {
    fprintf(stderr, "windowplay-demo: --wayland is for Linux\n");
    return DEMO_EXIT_USAGE;
  }
  static char sample[MAX_PATH + 64];
  g.file = g.options.file;
  if (!g.file) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    /* A path too long for the buffer is cut and returns the buffer's size, hence the test for n >=
       sizeof self. */
    if (n == 0 || n >= sizeof self || demo_sample_path(self, sample, sizeof sample) != 0 ||
        GetFileAttributesA(sample) == INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "windowplay-demo: no FILE given and no sample clip beside the program\n");
      return DEMO_EXIT_NO_SAMPLE;
    }
    g.file = sample;
  }
  if (create_window() != 0) {
    fprintf(stderr, "windowplay-demo: the window could not be made (error %lu)\n",
            GetLastError());
    return DEMO_EXIT_NO_WINDOW;
  }
  printf("window %p %dx%d\n", (void*)g.window, g.width, g.height);

  windowplay_result result = letsplayfile(g.file, (windowplay_window)g.window, &g.player);
  demo_print_open(g.file, result);
  if (WINDOWPLAY_FAILED(result)) {
    DestroyWindow(g.window);
    return demo_open_exit_status(result);
  }
  demo_status_init(&g.status);
  g.status.duration = getDuration(g.player);
  printf("duration %.3f s\n", demo_seconds(g.status.duration));
  /* Picks up the state reached before the callback is registered, for which no message would come. */
  demo_status_update(&g.status, g.player);
  print_result("setStatusCallback", setStatusCallback(g.player, on_status, g.window));
  g.start = GetTickCount64();
  SetTimer(g.window, CLOCK_TIMER_ID, CLOCK_MS, NULL);
  tick();

  MSG msg;
  /* Zero is WM_QUIT and -1 an error; both end the loop. */
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  printf("quit: %s, duration %.3f s, final position %.3f s\n", demo_state_name(g.status.state),
         demo_seconds(g.status.duration), demo_seconds(g.status.position));
  fflush(stdout);
  /* No status message is posted after this. */
  demo_close(g.player);
  return (int)msg.wParam;
}
