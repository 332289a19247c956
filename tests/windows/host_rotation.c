/*
 * The Windows host's check of a clip stored turned, as phones write them
 * (make-clips' turned.mp4): drawn upright, at its upright natural size,
 * where the platform turns pictures. Where it cannot (the probe decides),
 * the step is the platform's, and the picture as stored is checked instead.
 */
#include <stdio.h>
#include <string.h>

#include "host.h"

static const screen_rgb BLUE = {0, 0, 255};

/* turned.mp4's quarters, top left to bottom right: upright, and as stored
 * (a quarter turn anticlockwise of upright). */
#define UPRIGHT_WIDTH 240
#define UPRIGHT_HEIGHT 320

void check_turned_picture(const clip* beside) {
  const screen_rgb upright[4] = {CLIP_GREEN, BLUE, CLIP_RED, CLIP_RED};
  const screen_rgb stored[4] = {BLUE, CLIP_RED, CLIP_GREEN, CLIP_RED};
  char path[MAX_PATH], what_upright[256] = "", what_stored[256] = "";
  const char* name;
  clip turned;
  screen_shot shot;
  HWND hwnd;
  CPlayer* player;
  windowplay_size width = 0, height = 0;
  windowplay_result hr;
  int shows_upright = 0, shows_stored = 0;

  section("the picture of a clip stored turned");
  /* Beside the clip `beside`: make-clips makes them together. */
  snprintf(path, sizeof path, "%s", beside->path);
  name = clip_name(path);
  snprintf(path + (name - path), sizeof path - (size_t)(name - path), "turned.mp4");
  turned.path = path;
  turned.name = clip_name(path);
  turned.width = UPRIGHT_WIDTH;
  turned.height = UPRIGHT_HEIGHT;
  turned.colour = CLIP_RED;

  hwnd = screen_window(turned.name, 1320, 40, 320, 240);
  player = open_playing(turned.path, hwnd, turned.name);
  if (player == NULL) {
    return;
  }
  screen_pump(700);
  if (screen_take(hwnd, "turned", &shot) == 0) {
    shows_upright = screen_shows_quarters(&shot, UPRIGHT_WIDTH, UPRIGHT_HEIGHT, upright,
                                          what_upright, sizeof what_upright);
    shows_stored = screen_shows_quarters(&shot, UPRIGHT_HEIGHT, UPRIGHT_WIDTH, stored,
                                         what_stored, sizeof what_stored);
    screen_free(&shot);
  }
  hr = getVideoSize(player, &width, &height);
  /* Ours whatever the platform: the picture is drawn, whole. */
  check(shows_upright || shows_stored, "%s: its picture, upright or as stored: %s", turned.name,
        shows_upright ? what_upright : what_stored);
  check_unless_platform(shows_upright && hr == WINDOWPLAY_S_OK && width == UPRIGHT_WIDTH &&
                            height == UPRIGHT_HEIGHT,
                        "rotation", &turned,
                        "%s upright, natural size %lux%lu (getVideoSize -> 0x%08lx): %s",
                        turned.name, (unsigned long)width, (unsigned long)height,
                        (unsigned long)hr, what_upright);
  /* Paused, not left to end: under Wine 8 the renderer's stop at a video's
   * end can deadlock the platform's only standard work-queue thread. */
  if (getstate(player) == WINDOWPLAY_STATE_PLAYING) {
    playbackPause(player);
  }
  decide_steps();
}
