/*
 * Turns the command line and a --keys script into a demo_options, and turns key names into calls
 * on the player. demo_parse_args drives the parsing: it reads the options, hands the script to
 * demo_parse_script and then checks the two against each other. While a clip is open, a
 * demo_status holds what was last printed of the player's status; update_status compares a fresh
 * reading with it, prints the differences and stores them. demo_run_action brings that record up
 * to date, makes the call and updates it again. A host calls demo_status_init first and then sets
 * the duration, which seeks are clamped to.
 */
#include "demo_common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The defaults and exit statuses are written out by hand here: a change to 640x360 in
   demo_parse_args, to the key names or to enum demo_exit has to be made in this text too. */
void demo_print_usage(const char* program) {
  /* The program's name is the one conversion in the text; a percent sign added to it would have to
     be doubled. */
  printf(
      "usage: %s [options] [FILE]\n"
      "Plays FILE (a path or URL; with none, the sample clip beside the program)\n"
      "into a window. Keys: space pause/resume, s stop, p play, Left and Right\n"
      "seek 5 s, + and - the volume, q or Escape quit.\n"
      "\n"
      "  --size WxH          the window's first size (default 640x360)\n"
      "  --keys SCRIPT       steps run once playback starts, separated by spaces:\n"
      "                      a number waits that many seconds, WxH resizes the\n"
      "                      window, shot saves the screenshot, and space, s, p,\n"
      "                      Left, Right, plus, minus, q, Escape press that key\n"
      "  --screenshot PATH   saves the window as a PNG at each shot step, or, with\n"
      "                      no shot step, halfway through the clip\n"
      "  --exit-at-end       quits when the clip reaches its end\n"
      "  --timeout SECONDS   quits with status 5 after that long\n"
      "  --wayland           (Linux) a window of its own on the Wayland display,\n"
      "                      not on X11; keys are scripted straight to the demo,\n"
      "                      and there is no --screenshot\n"
      "\n"
      "Exit status: 0 quit or ended, 2 usage, 3 no display, 4 screenshot failed,\n"
      "5 timed out, 6 no sample clip; a failed open: 10 not found, 11 access\n"
      "denied, 12 not a media file, 13 unsupported, 19 other.\n",
      program);
}

/* Returns 0 with both sizes set, or -1 with *width and *height left as they were. For "640x360"
   the first strtol stops at the x with 640, the second reads 360 and must end at the terminating
   NUL. */
static int parse_size(const char* text, int* width, int* height) {
  char* end = NULL;
  long w = strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return -1;
  const char* rest = end + 1;
  long h = strtol(rest, &end, 10);
  /* "640x" fails here because the second strtol consumes nothing, and "640x360p" because something
     follows the number. */
  if (end == rest || *end != '\0') return -1;
  /* resize_video takes 16-bit sizes. */
  if (w < 1 || h < 1 || w > 65535 || h > 65535) return -1;
  *width = (int)w;
  *height = (int)h;
  return 0;
}

/* Names match exactly, case included: "left" gives DEMO_ACTION_NONE. demo_parse_script uses this
   to tell a key step from an unknown word. */
enum demo_action demo_key_action(const char* key_name) {
  if (strcmp(key_name, "space") == 0) return DEMO_ACTION_TOGGLE;
  if (strcmp(key_name, "s") == 0) return DEMO_ACTION_STOP;
  if (strcmp(key_name, "p") == 0) return DEMO_ACTION_PLAY;
  if (strcmp(key_name, "Left") == 0) return DEMO_ACTION_BACK;
  if (strcmp(key_name, "Right") == 0) return DEMO_ACTION_FORWARD;
  if (strcmp(key_name, "plus") == 0) return DEMO_ACTION_LOUDER;
  if (strcmp(key_name, "minus") == 0) return DEMO_ACTION_QUIETER;
  if (strcmp(key_name, "q") == 0 || strcmp(key_name, "Escape") == 0) return DEMO_ACTION_QUIT;
  return DEMO_ACTION_NONE;
}

/* Returns 0 once the whole script is read, an empty one included, or -1 after printing the reason.
   On failure the steps read before the bad one stay in options. */
int demo_parse_script(const char* script, struct demo_options* options) {
  const char* p = script;
  options->step_count = 0;
  options->has_shot_step = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (*p == '\0') return 0;
    char token[32];
    /* The separators were skipped and the end ruled out above, so the token has at least one
       character. */
    size_t n = strcspn(p, " \t,");
    /* One byte is kept for the NUL: a token of 31 characters passes, one of 32 does not. */
    if (n >= sizeof token) {
      fprintf(stderr, "windowplay-demo: --keys: step too long: %.*s\n", (int)n, p);
      return -1;
    }
    memcpy(token, p, n);
    token[n] = '\0';
    p += n;
    /* Tested before the slot is taken, so the 64th step is stored and a 65th is refused without
       writing past the array. */
    if (options->step_count == DEMO_MAX_STEPS) {
      fprintf(stderr, "windowplay-demo: --keys: more than %d steps\n", DEMO_MAX_STEPS);
      return -1;
    }
    struct demo_step* step = &options->steps[options->step_count];
    /* Fields the step's kind does not use stay zero. */
    memset(step, 0, sizeof *step);
    char* end = NULL;
    /* The number is tried first and must fill the token. "0.5" does and becomes a wait; in
       "640x360" strtod stops at the x, so the token goes on to parse_size. */
    double seconds = strtod(token, &end);
    if (end != token && *end == '\0') {
      if (seconds < 0 || seconds > 3600) {
        fprintf(stderr, "windowplay-demo: --keys: bad wait: %s\n", token);
        return -1;
      }
      step->kind = DEMO_STEP_WAIT;
      step->seconds = seconds;
    } else if (parse_size(token, &step->width, &step->height) == 0) {
      step->kind = DEMO_STEP_RESIZE;
    } else if (strcmp(token, "shot") == 0) {
      step->kind = DEMO_STEP_SHOT;
      /* Lets demo_parse_args insist on a path to save to. */
      options->has_shot_step = 1;
    } else if (demo_key_action(token) != DEMO_ACTION_NONE) {
      step->kind = DEMO_STEP_KEY;
      /* The longest name, "Escape", needs 7 of the 8 bytes with its NUL. A longer name added to
         demo_key_action would need a larger key field. */
      strcpy(step->key, token); /* the known names all fit */
    } else {
      fprintf(stderr, "windowplay-demo: --keys: unknown step: %s\n", token);
      return -1;
    }
    /* Counted last, so a step that was refused is not part of the script. */
    options->step_count++;
  }
}

/* The value of option `name` at argv[*i], as --name VALUE or --name=VALUE;
 * NULL when argv[*i] is not that option. */
static const char* option_value(int argc, char** argv, int* i, const char* name, int* missing) {
  size_t len = strlen(name);
  const char* arg = argv[*i];
  /* A matching prefix is not enough: what follows must be '=' or the end of the argument, so
     "--sizes" is not taken for "--size". */
  if (strncmp(arg, name, len) != 0) return NULL;
  /* "--size=" gives an empty string rather than NULL; rejecting it is left to the caller. */
  if (arg[len] == '=') return arg + len + 1;
  if (arg[len] != '\0') return NULL;
  /* NULL alone would mean another option, so the flag tells the caller that this one matched but
     has no value. */
  if (*i + 1 >= argc) {
    *missing = 1;
    return NULL;
  }
  /* Moves the caller's loop index on as well, or the value would be read again as an argument of
     its own. */
  return argv[++*i];
}

/* Fills options from scratch; when an option is repeated, the last one counts. The strings stored
   are pointers into argv, not copies, so argv must outlive options. */
int demo_parse_args(int argc, char** argv, struct demo_options* options) {
  memset(options, 0, sizeof *options);
  options->width = 640;
  options->height = 360;
  const char* script = NULL;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value;
    /* Reset for each argument. When option_value sets it, the later tests in the chain do not
       match the same argument, and control reaches the branch that reports the missing value. */
    int missing = 0;
    if (strcmp(arg, "--exit-at-end") == 0) {
      options->exit_at_end = 1;
    } else if (strcmp(arg, "--wayland") == 0) {
      options->wayland = 1;
    } else if ((value = option_value(argc, argv, &i, "--size", &missing)) != NULL) {
      if (parse_size(value, &options->width, &options->height) != 0) {
        fprintf(stderr, "windowplay-demo: --size wants WxH, got %s\n", value);
        return -1;
      }
    } else if ((value = option_value(argc, argv, &i, "--keys", &missing)) != NULL) {
      /* Only remembered here and parsed after the loop, so a second --keys replaces the first
         instead of adding to it. */
      script = value;
    } else if ((value = option_value(argc, argv, &i, "--screenshot", &missing)) != NULL) {
      options->screenshot = value;
    } else if ((value = option_value(argc, argv, &i, "--timeout", &missing)) != NULL) {
      char* end = NULL;
      options->timeout = strtod(value, &end);
      /* Zero is refused because a timeout of 0 stands for none in demo_options. */
      if (end == value || *end != '\0' || options->timeout <= 0) {
        fprintf(stderr, "windowplay-demo: --timeout wants seconds, got %s\n", value);
        return -1;
      }
    } else if (missing) {
      fprintf(stderr, "windowplay-demo: %s wants a value\n", arg);
      return -1;
    } else if (strcmp(arg, "--") == 0 && i + 1 == argc - 1 && !options->file) {
      /* After "--" the last argument is the file even when it starts with a dash, as in "--
         -clip.mp4". */
      options->file = argv[++i];
    } else if (arg[0] == '-' && arg[1] != '\0') {
      fprintf(stderr, "windowplay-demo: unknown option %s\n", arg);
      return -1;
    } else if (options->file) {
      fprintf(stderr, "windowplay-demo: one FILE only\n");
      return -1;
    } else {
      /* A lone "-" also arrives here, since the test for unknown options wants a second character. */
      options->file = arg;
    }
  }
  /* Done once all options are read, so --screenshot may come after --keys on the command line. */
  if (script && demo_parse_script(script, options) != 0) return -1;
  if (options->has_shot_step && !options->screenshot) {
    fprintf(stderr, "windowplay-demo: a shot step needs --screenshot PATH\n");
    return -1;
  }
  return 0;
}

const char* demo_cause_name(int cause) {
  switch (cause) {
    case WINDOWPLAY_CAUSE_NONE: return "NONE";
    case WINDOWPLAY_CAUSE_REQUEST: return "REQUEST";
    case WINDOWPLAY_CAUSE_STARTED: return "STARTED";
    case WINDOWPLAY_CAUSE_ENDED: return "ENDED";
    case WINDOWPLAY_CAUSE_FAILED: return "FAILED";
    default: return "UNKNOWN";
  }
}

/* The -1 that demo_status_init stores is outside the enum and gives "UNKNOWN". */
const char* demo_state_name(int state) {
  switch (state) {
    case WINDOWPLAY_STATE_CLOSED: return "CLOSED";
    case WINDOWPLAY_STATE_SESSION_READY: return "SESSION_READY";
    case WINDOWPLAY_STATE_OPENING: return "OPENING";
    case WINDOWPLAY_STATE_PLAYING: return "PLAYING";
    case WINDOWPLAY_STATE_PAUSED: return "PAUSED";
    case WINDOWPLAY_STATE_STOPPED: return "STOPPED";
    case WINDOWPLAY_STATE_CLOSING: return "CLOSING";
    default: return "UNKNOWN";
  }
}

/* One row per code, so that the name, the phrase and the exit status for a failed open are kept
   together; find_result looks rows up by code. */
struct result_entry {
  uint32_t code;
  const char* name;
  const char* meaning;
  int exit_status;
};

/* The codes a host meets: the library's own, and those the platform gives
 * when it cannot open a file. */
static const struct result_entry kResults[] = {
    {0x00000000u, "S_OK", "success", DEMO_EXIT_OK},
    {0x80004003u, "E_POINTER", "a null path, handle or out-pointer", DEMO_EXIT_OPEN_FAILED},
    {0x8007000Eu, "E_OUTOFMEMORY", "out of memory", DEMO_EXIT_OPEN_FAILED},
    {0x80004005u, "E_FAIL", "failed: a stream that is neither audio nor video, or unreadable",
     DEMO_EXIT_OPEN_FAILED},
    {0x8000FFFFu, "E_UNEXPECTED", "no session or media source", DEMO_EXIT_OPEN_FAILED},
    {0x80070057u, "E_INVALIDARG", "invalid argument", DEMO_EXIT_OPEN_FAILED},
    {0x80070002u, "ERROR_FILE_NOT_FOUND", "file not found", DEMO_EXIT_NOT_FOUND},
    {0x80070003u, "ERROR_PATH_NOT_FOUND", "path not found", DEMO_EXIT_NOT_FOUND},
    {0x80070004u, "ERROR_TOO_MANY_OPEN_FILES", "too many open files", DEMO_EXIT_OPEN_FAILED},
    {0x80070005u, "E_ACCESSDENIED", "access denied, or a directory", DEMO_EXIT_ACCESS},
    {0x8007001Eu, "ERROR_READ_FAULT", "the file could not be read", DEMO_EXIT_OPEN_FAILED},
    {0x80070459u, "ERROR_NO_UNICODE_TRANSLATION", "the path cannot be converted",
     DEMO_EXIT_OPEN_FAILED},
    {0x800705B4u, "ERROR_TIMEOUT", "the file was not read in time", DEMO_EXIT_OPEN_FAILED},
    {0xC00D36B0u, "MF_E_PLATFORM_NOT_INITIALIZED", "the media platform did not start",
     DEMO_EXIT_OPEN_FAILED},
    {0xC00D36B2u, "MF_E_INVALIDREQUEST", "not allowed in this state", DEMO_EXIT_OPEN_FAILED},
    {0xC00D36B4u, "MF_E_INVALIDMEDIATYPE", "a media type the renderer rejects",
     DEMO_EXIT_UNSUPPORTED},
    {0xC00D36C3u, "MF_E_UNSUPPORTED_SCHEME", "unsupported URL scheme", DEMO_EXIT_UNSUPPORTED},
    {0xC00D36C4u, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE", "not a media file", DEMO_EXIT_NOT_MEDIA},
    {0xC00D36E6u, "MF_E_ATTRIBUTENOTFOUND", "the file has no duration",
     DEMO_EXIT_UNSUPPORTED},
    {0xC00D3E85u, "MF_E_SHUTDOWN", "the player is shut down", DEMO_EXIT_OPEN_FAILED},
    {0xC00D4E84u, "MF_E_NO_AUDIO_PLAYBACK_DEVICE", "no audio playback device",
     DEMO_EXIT_UNSUPPORTED},
    {0xC00D5212u, "MF_E_TOPO_CODEC_NOT_FOUND", "no decoder for a stream", DEMO_EXIT_UNSUPPORTED},
    {0xC00D5214u, "MF_E_TOPO_UNSUPPORTED", "a stream the platform cannot play",
     DEMO_EXIT_UNSUPPORTED},
};

/* The cast compares the result as the unsigned 32 bits the table is written in. NULL means the
   code has no row, and each caller supplies its own fallback. */
static const struct result_entry* find_result(windowplay_result result) {
  for (size_t i = 0; i < sizeof kResults / sizeof kResults[0]; ++i)
    if (kResults[i].code == (uint32_t)result) return &kResults[i];
  return NULL;
}

const char* demo_result_name(windowplay_result result) {
  const struct result_entry* e = find_result(result);
  return e ? e->name : NULL;
}

const char* demo_result_meaning(windowplay_result result) {
  const struct result_entry* e = find_result(result);
  if (e) return e->meaning;
  return WINDOWPLAY_SUCCEEDED(result) ? "success" : "failure of the media platform";
}

/* Success is tested first, so a success code without a row still gives 0; a failure without a row
   gives DEMO_EXIT_OPEN_FAILED. */
int demo_open_exit_status(windowplay_result result) {
  if (WINDOWPLAY_SUCCEEDED(result)) return DEMO_EXIT_OK;
  const struct result_entry* e = find_result(result);
  return e ? e->exit_status : DEMO_EXIT_OPEN_FAILED;
}

void demo_describe_result(windowplay_result result, char* out, size_t size) {
  const char* name = demo_result_name(result);
  if (result == WINDOWPLAY_S_OK) {
    snprintf(out, size, "S_OK");
  } else {
    /* For 0x80070002 this gives "0x80070002 ERROR_FILE_NOT_FOUND (file not found)"; a code without
       a row shows "?" for its name. snprintf cuts the text to the caller's buffer. */
    snprintf(out, size, "0x%08lX %s (%s)", (unsigned long)(uint32_t)result, name ? name : "?",
             demo_result_meaning(result));
  }
}

/* Times count 100 ns units, ten million to the second: 50000000 is 5.0 s. */
double demo_seconds(windowplay_time time) { return (double)time / 1e7; }

int demo_sample_path(const char* program_path, char* out, size_t size) {
  const char* slash = strrchr(program_path, '/');
  const char* backslash = strrchr(program_path, '\\');
  /* Whichever separator comes last ends the folder, so paths that mix both kinds work. */
  if (backslash && (!slash || backslash > slash)) slash = backslash;
  /* The separator is kept: "/opt/demo/windowplay-demo" gives 10, for "/opt/demo/". Without a
     separator it is 0 and the clip is looked for in the current directory. */
  int dir_len = slash ? (int)(slash - program_path + 1) : 0;
  int n = snprintf(out, size, "%.*s%s", dir_len, program_path, DEMO_SAMPLE_NAME);
  /* snprintf returns the length it wanted, so a value of size or more means the path was cut. */
  return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* The -1 values differ from what a first reading is expected to hold, so that reading is printed
   in full. The duration is zeroed too: the host sets it after this call. */
void demo_status_init(struct demo_status* status) {
  memset(status, 0, sizeof *status);
  status->state = -1;
  status->capabilities = (uint32_t)-1;
  status->streams = (uint32_t)-1;
}

/* Called from both the update and the tick, so the size is asked for again until it is known, then
   printed once. */
static void print_natural_size(struct demo_status* status, CPlayer* player) {
  if (status->size_printed || status->state != WINDOWPLAY_STATE_PLAYING) return;
  /* Known once the first frame's format is. */
  windowplay_size width = 0, height = 0;
  if (getVideoSize(player, &width, &height) == WINDOWPLAY_S_OK && width > 0) {
    printf("natural size %lux%lu\n", (unsigned long)width, (unsigned long)height);
    status->size_printed = 1;
  }
}

/* `sought`: where a seek just sent the clip (-1 for none), which the clock
 * reaches a moment later. */
static int update_status(struct demo_status* status, CPlayer* player, windowplay_time sought) {
  windowplay_status now;
  memset(&now, 0, sizeof now);
  now.size = sizeof now;
  /* A failed reading leaves the record as it was and reports no change. */
  if (getStatus(player, &now) != WINDOWPLAY_S_OK) return 0;
  if (now.capabilities != status->capabilities) {
    status->capabilities = now.capabilities;
    printf("capabilities:%s%s%s\n", now.capabilities & WINDOWPLAY_CAN_SEEK ? " seek" : "",
           now.capabilities & WINDOWPLAY_CAN_PAUSE ? " pause" : "",
           now.capabilities ? "" : " none");
  }
  if (now.streams != status->streams) {
    status->streams = now.streams;
    printf("streams:%s%s%s\n", now.streams & WINDOWPLAY_HAS_AUDIO ? " audio" : "",
           now.streams & WINDOWPLAY_HAS_VIDEO ? " video" : "",
           now.streams & (WINDOWPLAY_HAS_AUDIO | WINDOWPLAY_HAS_VIDEO) ? "" : " none");
    if (now.streams & WINDOWPLAY_STREAM_LEFT_OUT) {
      char text[160];
      demo_describe_result(now.error, text, sizeof text);
      printf("stream left out: %s\n", text);
    }
  }
  /* The cause counts as well as the state: the same state reached for another reason gets a line
     of its own. */
  int changed = now.state != status->state || now.cause != status->cause;
  if (changed) {
    status->state = now.state;
    status->cause = now.cause;
    status->error = now.error;
    /* Where the clip stands: paused, the picture; at the end, its end; stopped
     * by the host, the start it plays from next. */
    if (now.state == WINDOWPLAY_STATE_PLAYING || now.state == WINDOWPLAY_STATE_PAUSED)
      status->position = sought >= 0 ? sought : now.position;
    else if (now.cause == WINDOWPLAY_CAUSE_ENDED)
      status->position = status->duration;
    else
      status->position = 0;
    if (now.state == WINDOWPLAY_STATE_PLAYING) {
      /* played stays set from the first PLAYING on, while ended is cleared, so a clip started
         again can reach its end again. */
      status->played = 1;
      status->ended = 0;
    }
    char failure[192] = "";
    if (now.cause == WINDOWPLAY_CAUSE_FAILED) {
      char text[160];
      demo_describe_result(now.error, text, sizeof text);
      snprintf(failure, sizeof failure, " %s", text);
    }
    printf("state %s (%d) at %.3f s of %.3f s: %s%s\n", demo_state_name(now.state), now.state,
           demo_seconds(status->position), demo_seconds(status->duration),
           demo_cause_name(now.cause), failure);
    if (now.cause == WINDOWPLAY_CAUSE_ENDED) {
      status->ended = 1;
      printf("end of the clip\n");
    }
  }
  /* Stored even when the state did not change. With a clip paused at 10 s, Right twice goes to 15
     s and then to 20 s, because the second press starts from this value. */
  if (sought >= 0) status->position = sought;
  print_natural_size(status, player);
  fflush(stdout);
  return changed;
}

int demo_status_update(struct demo_status* status, CPlayer* player) {
  return update_status(status, player, -1);
}

void demo_status_tick(struct demo_status* status, CPlayer* player) {
  if (status->state != WINDOWPLAY_STATE_PLAYING) return;
  windowplay_status now;
  memset(&now, 0, sizeof now);
  now.size = sizeof now;
  /* Only the position is taken. If the player has left PLAYING since the last update, the record
     stays as it is, so that demo_status_update still sees the change and prints it. */
  if (getStatus(player, &now) == WINDOWPLAY_S_OK && now.state == WINDOWPLAY_STATE_PLAYING)
    status->position = now.position;
  print_natural_size(status, player);
  fflush(stdout);
}

void demo_status_title(const struct demo_status* status, const char* file, char* out,
                       size_t size) {
  const char* name = strrchr(file, '/');
  const char* backslash = strrchr(file, '\\');
  if (backslash && (!name || backslash > name)) name = backslash;
  name = name ? name + 1 : file;
  snprintf(out, size, "windowplay-demo - %s %.1f / %.1f s - %s",
           demo_state_name(status->state < 0 ? 0 : status->state), demo_seconds(status->position),
           demo_seconds(status->duration), name);
}

void demo_print_open(const char* file, windowplay_result result) {
  char text[160];
  demo_describe_result(result, text, sizeof text);
  /* The stream is flushed below, so this line keeps its place when both streams go to one log. */
  FILE* out = WINDOWPLAY_FAILED(result) ? stderr : stdout;
  fprintf(out, "open %s: %s\n", file, text);
  fflush(out);
}

void demo_close(CPlayer* player) {
  char text[160];
  demo_describe_result(playbackClose(player), text, sizeof text);
  printf("close: playbackClose: %s\n", text);
  fflush(stdout);
}

/* Returns the action it was given, so the host can test for DEMO_ACTION_QUIT; quitting itself is
   left to the host. */
enum demo_action demo_run_action(enum demo_action action, struct demo_status* status,
                                 CPlayer* player) {
  windowplay_result result;
  const char* call;
  char detail[32] = "";
  windowplay_time sought = -1;
  /* Up to date before the key acts: a change the callback has yet to wake
   * the host for is read here. */
  demo_status_update(status, player);
  demo_status_tick(status, player);
  switch (action) {
    case DEMO_ACTION_TOGGLE:
      /* Asks the player rather than the record. Any state but PLAYING, stopped included, leads to
         play. */
      if (getstate(player) == WINDOWPLAY_STATE_PLAYING) {
        call = "playbackPause";
        result = playbackPause(player);
      } else {
        call = "playbackPlay";
        result = playbackPlay(player);
      }
      break;
    case DEMO_ACTION_STOP:
      call = "playbackstop";
      result = playbackstop(player);
      break;
    case DEMO_ACTION_PLAY:
      call = "playbackPlay";
      result = playbackPlay(player);
      break;
    case DEMO_ACTION_BACK:
    case DEMO_ACTION_FORWARD: {
      const windowplay_time step = 50000000;  /* 5 s */
      /* The target is clamped to the clip: at 3 s, Left gives -2 s and so 0; at 12 s of a 14 s
         clip, Right gives 17 s and so 14 s. */
      windowplay_time to = status->position + (action == DEMO_ACTION_BACK ? -step : step);
      if (to < 0) to = 0;
      if (to > status->duration) to = status->duration;
      call = "playbackSeek";
      result = playbackSeek(player, to);
      /* After a refused seek sought stays -1, so the record keeps the position it had. */
      if (WINDOWPLAY_SUCCEEDED(result)) sought = to;
      snprintf(detail, sizeof detail, " (to %.3f s)", demo_seconds(to));
      break;
    }
    case DEMO_ACTION_LOUDER:
    case DEMO_ACTION_QUIETER: {
      /* Full volume is the starting point should getVolume leave the level unset. */
      float level = 1.0f;
      (void)getVolume(player, &level);
      level += action == DEMO_ACTION_LOUDER ? 0.1f : -0.1f;
      /* The steps stop at the ends of the range: from 0.95, plus gives 1.05 and is set as 1.0. */
      if (level < 0.0f) level = 0.0f;
      if (level > 1.0f) level = 1.0f;
      call = "setVolume";
      result = setVolume(player, level);
      snprintf(detail, sizeof detail, " (%.1f)", level);
      break;
    }
    default:
      /* DEMO_ACTION_NONE and DEMO_ACTION_QUIT make no call on the player, so call and result have
         no value and the printing below must be skipped. */
      return action;
  }
  char text[160];
  demo_describe_result(result, text, sizeof text);
  printf("%s: %s%s\n", call, text, detail);
  fflush(stdout);
  /* What the call made of the status, printed in the order it happened. */
  update_status(status, player, sought);
  return action;
}
