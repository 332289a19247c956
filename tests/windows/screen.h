/*
 * The test display as the X server shows it: shots of a window's client
 * area, taken outside Wine (tools/wine-run --screenshots serves them), and
 * the checks made on them. Shared by the host and the probe.
 */
#ifndef WINDOWPLAY_TESTS_SCREEN_H
#define WINDOWPLAY_TESTS_SCREEN_H

#include <windows.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  unsigned char r, g, b;
} screen_rgb;

/* What a video window shows outside the picture: the host's own background
 * where nothing is drawn, or the renderer's black border. */
extern const screen_rgb SCREEN_HOST;
extern const screen_rgb SCREEN_BLACK;

typedef struct {
  int width, height;
  unsigned char* pixels; /* RGB, rows top to bottom */
} screen_shot;

/* Runs the thread's window messages for `ms` milliseconds, as a host's loop
 * would. */
void screen_pump(DWORD ms);

/* A borderless window of `width` x `height` at (x, y) on the screen, painted
 * in SCREEN_HOST, its client area the whole window. */
HWND screen_window(const char* title, int x, int y, int width, int height);

/* Shoots the client area of `hwnd`; 0 on success, else a message is
 * printed. `name` names the shot's files (letters, digits, '_'). */
int screen_take(HWND hwnd, const char* name, screen_shot* shot);
void screen_free(screen_shot* shot);

/* Whether the shot shows a picture of `video_width` x `video_height` in
 * `colour`, fitted into the client area with its aspect kept and centred,
 * and around it only SCREEN_HOST or SCREEN_BLACK. `what` gets a line on
 * what was seen. */
int screen_shows(const screen_shot* shot, int video_width, int video_height, screen_rgb colour,
                 char* what, size_t what_size);

/* The same for a picture of four quarters, each of one colour: top left,
 * top right, bottom left, bottom right. */
int screen_shows_quarters(const screen_shot* shot, int video_width, int video_height,
                          const screen_rgb quarters[4], char* what, size_t what_size);

#ifdef __cplusplus
}
#endif

#endif
