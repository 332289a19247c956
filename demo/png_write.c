/*
 * Packs an RGB picture into a PNG file: the rows, each led by a filter byte, are compressed in
 * memory as one zlib stream, then written after the signature as IHDR, IDAT and IEND. put32 lays
 * out the numbers and write_chunk frames each piece. The file is opened only after compression has
 * succeeded, so an earlier failure leaves an existing file alone.
 */
#include "png_write.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* Most significant byte first, as PNG requires: 640 becomes 0, 0, 2, 128. */
static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

/* One chunk: length, type, data, and the CRC of type and data. */
static int write_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t head[8];
  put32(head, length);
  memcpy(head + 4, type, 4);
  /* Starts at head + 4 because the CRC leaves out the length. */
  uLong crc = crc32(0, head + 4, 4);
  /* IEND passes NULL, for which crc32 returns its start value and would lose the CRC of the type. */
  if (length) crc = crc32(crc, data, length);
  uint8_t tail[4];
  put32(tail, (uint32_t)crc);
  return fwrite(head, 1, 8, f) == 8 && (length == 0 || fwrite(data, 1, length, f) == length) &&
                 fwrite(tail, 1, 4, f) == 4
             ? 0
             : -1;
}

int demo_write_png(const char* path, const uint8_t* rgb, int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  /* Each row starts with its filter type; 0 is none. */
  const size_t row = (size_t)width * 3 + 1;
  /* A 2 x 2 picture has rows of 7 bytes and 14 in all. */
  const size_t raw_size = row * (size_t)height;
  uint8_t* raw = malloc(raw_size);
  /* The worst case, to size the buffer; compress2 replaces it with the length really used. */
  uLongf packed_size = compressBound((uLong)raw_size);
  uint8_t* packed = malloc(packed_size);
  int rc = -1;
  FILE* f = NULL;
  if (!raw || !packed) goto done;
  for (int y = 0; y < height; ++y) {
    raw[y * row] = 0;
    memcpy(raw + y * row + 1, rgb + (size_t)y * width * 3, (size_t)width * 3);
  }
  if (compress2(packed, &packed_size, raw, (uLong)raw_size, 9) != Z_OK) goto done;

  uint8_t header[13];
  put32(header, (uint32_t)width);
  put32(header + 4, (uint32_t)height);
  header[8] = 8;  /* bits per channel */
  header[9] = 2;  /* RGB */
  header[10] = 0; /* deflate */
  header[11] = 0; /* adaptive filtering */
  header[12] = 0; /* no interlace */
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  f = fopen(path, "wb");
  if (!f) goto done;
  if (fwrite(signature, 1, 8, f) != 8 || write_chunk(f, "IHDR", header, 13) != 0 ||
      write_chunk(f, "IDAT", packed, (uint32_t)packed_size) != 0 ||
      write_chunk(f, "IEND", NULL, 0) != 0)
    goto done;
  rc = 0;
done:
  /* fclose writes out what is still buffered, so a full disk may show only here. */
  if (f && fclose(f) != 0) rc = -1;
  free(raw);
  free(packed);
  return rc;
}
