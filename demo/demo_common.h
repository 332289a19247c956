/*
 * What the two demo hosts (X11 and Win32) share: the command line, the
 * scripted key sequence, state and cause names, what a result code means,
 * exit statuses, the lines printed as the player's status changes, and the
 * calls a key makes. Only the public header is used.
 */
#ifndef WINDOWPLAY_DEMO_COMMON_H
#define WINDOWPLAY_DEMO_COMMON_H

#include <stddef.h>

#include "windowplay.h"

/* Exit statuses: 0 when the demo ran and was quit (or the clip ended with
 * --exit-at-end); 10 and up say why the file could not be opened. */
enum demo_exit {
  DEMO_EXIT_OK = 0,
  DEMO_EXIT_USAGE = 2,
  DEMO_EXIT_NO_WINDOW = 3,     /* no display, or the window could not be made */
  DEMO_EXIT_SCREENSHOT = 4,    /* --screenshot could not be written */
  DEMO_EXIT_TIMEOUT = 5,       /* --timeout passed */
  DEMO_EXIT_NO_SAMPLE = 6,     /* no FILE and no sample clip beside the program */
  DEMO_EXIT_NOT_FOUND = 10,    /* the file, or its folder, does not exist */
  DEMO_EXIT_ACCESS = 11,       /* access denied, or a directory */
  DEMO_EXIT_NOT_MEDIA = 12,    /* empty, or not a media file the platform reads */
  DEMO_EXIT_UNSUPPORTED = 13,  /* a URL scheme, stream or codec the platform lacks */
  DEMO_EXIT_OPEN_FAILED = 19   /* any other failure of letsplayfile */
};

/* What the keys do; scripted keys go through the same path as typed ones. */
enum demo_action {
  DEMO_ACTION_NONE = 0,
  DEMO_ACTION_TOGGLE, /* space: pause when playing, else play */
  DEMO_ACTION_STOP,   /* s */
  DEMO_ACTION_PLAY,   /* p */
  DEMO_ACTION_BACK,    /* Left: 5 s back */
  DEMO_ACTION_FORWARD, /* Right: 5 s on */
  DEMO_ACTION_LOUDER,  /* plus (+, =): the volume up a tenth */
  DEMO_ACTION_QUIETER, /* minus: the volume down a tenth */
  DEMO_ACTION_QUIT     /* q, Escape */
};

enum demo_step_kind { DEMO_STEP_WAIT, DEMO_STEP_KEY, DEMO_STEP_RESIZE, DEMO_STEP_SHOT };

struct demo_step {
  enum demo_step_kind kind;
  double seconds;       /* WAIT */
  char key[8];          /* KEY: "space", "s", "p", "Left", "Right", "plus", "minus",
                           "q" or "Escape" */
  int width, height;    /* RESIZE */
};

#define DEMO_MAX_STEPS 64

struct demo_options {
  const char* file;       /* NULL: the sample clip */
  int width, height;      /* the window's first client size */
  int exit_at_end;
  const char* screenshot; /* NULL: none */
  double timeout;         /* seconds; 0: none */
  struct demo_step steps[DEMO_MAX_STEPS];
  int step_count;
  int has_shot_step;
  int wayland;            /* --wayland: a Wayland toplevel, not an X11 window */
};

/* Parses argv; on failure prints why and returns nonzero. */
int demo_parse_args(int argc, char** argv, struct demo_options* options);
void demo_print_usage(const char* program);

/* Parses a --keys script: whitespace-separated steps, run in order once the
 * player first plays. A number waits that many seconds, WxH resizes the
 * window, "shot" saves the --screenshot, and a key name presses that key. */
int demo_parse_script(const char* script, struct demo_options* options);

enum demo_action demo_key_action(const char* key_name);

/* "PLAYING" for 3, ...; "UNKNOWN" for a number outside the enum. */
const char* demo_state_name(int state);
/* "STARTED" for WINDOWPLAY_CAUSE_STARTED, ...; "UNKNOWN" outside the enum. */
const char* demo_cause_name(int cause);
/* "S_OK", "E_POINTER", ... or NULL for a code the demo has no name for. */
const char* demo_result_name(windowplay_result result);
/* A short phrase: "file not found", "not a media file", ... */
const char* demo_result_meaning(windowplay_result result);
/* The exit status for a failed open. */
int demo_open_exit_status(windowplay_result result);
/* "S_OK" or "0xC00D36B2 MF_E_INVALIDREQUEST (not allowed in this state)". */
void demo_describe_result(windowplay_result result, char* out, size_t size);

/* Seconds with millisecond precision. */
double demo_seconds(windowplay_time time);

/* The sample clip's file name, looked for beside the program. */
#define DEMO_SAMPLE_NAME "windowplay-sample.mp4"
/* dir_of_program/DEMO_SAMPLE_NAME into out; nonzero when it does not fit. */
int demo_sample_path(const char* program_path, char* out, size_t size);

/* What a host has printed of the player's status, and the lines it prints.
 * The host reads the status on its own thread: when the player's status
 * callback wakes it, and after each call a key makes. */
struct demo_status {
  int state;                 /* last state printed; -1 before the first */
  int cause;                 /* what brought it (enum windowplay_cause) */
  windowplay_result error;
  uint32_t capabilities;     /* last printed; (uint32_t)-1 before the first */
  uint32_t streams;          /* the same */
  windowplay_time duration;
  windowplay_time position;  /* where the clip stands, as last read or sought */
  int played;                /* PLAYING was reached at least once */
  int ended;                 /* the clip reached its end */
  int size_printed;          /* the picture's natural size has been printed */
};

void demo_status_init(struct demo_status* status);
/* Reads the player's status; prints a line for each change of the state,
 * its cause, the capabilities or the streams. Returns 1 when the state or
 * its cause changed. */
int demo_status_update(struct demo_status* status, CPlayer* player);
/* While PLAYING, the position as it moves on (the title's clock). */
void demo_status_tick(struct demo_status* status, CPlayer* player);
/* The window title: "windowplay-demo - PLAYING 1.2 / 4.0 s - name". */
void demo_status_title(const struct demo_status* status, const char* file, char* out,
                       size_t size);
/* Prints "open FILE: RESULT": on stdout once opened, else on stderr. */
void demo_print_open(const char* file, windowplay_result result);
/* Closes the player at quit, printing the result. */
void demo_close(CPlayer* player);
/* Runs what a key does and prints the call and its result. A seek goes
 * from where the clip stands (the last seek's position, when it went from
 * there), within the clip. */
enum demo_action demo_run_action(enum demo_action action, struct demo_status* status,
                                 CPlayer* player);

#endif /* WINDOWPLAY_DEMO_COMMON_H */
