/* Writes 8-bit RGB pixels as a PNG file (the X11 demo's screenshots). */
#ifndef WINDOWPLAY_DEMO_PNG_WRITE_H
#define WINDOWPLAY_DEMO_PNG_WRITE_H

#include <stdint.h>

/* `rgb` holds width * height pixels, 3 bytes each, row after row. Returns 0
 * on success. */
int demo_write_png(const char* path, const uint8_t* rgb, int width, int height);

#endif
