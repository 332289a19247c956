/* windowplay-demo --wayland: the demo's host on a Wayland display (Linux). */
#ifndef WINDOWPLAY_DEMO_WAYLAND_H
#define WINDOWPLAY_DEMO_WAYLAND_H

#include "demo_common.h"

/* Plays `file` into an xdg_toplevel of the demo's own on the display that
 * WAYLAND_DISPLAY names; returns the exit status. */
int demo_wayland_run(const struct demo_options* options, const char* file);

#endif /* WINDOWPLAY_DEMO_WAYLAND_H */
