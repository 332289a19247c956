// A wl_buffer of 32-bit pixels in memory of its own (a memfd, sealed
// against shrinking), which the compositor reads until it releases it.
#pragma once

#include <cstddef>
#include <cstdint>

struct wl_buffer;
struct wl_shm;

namespace wp {

struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  uint8_t* pixels = nullptr;  // null when not mapped here: all zeros
  size_t size = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// A buffer of `width` x `height` pixels in `format` (a wl_shm format). With
// `mapped` false it is never written: zeros, which read as black in XRGB
// and as transparent in ARGB, and cost nothing until the compositor reads
// them. False on failure (said in the log).
bool CreateShmBuffer(wl_shm* shm, int width, int height, uint32_t format, bool mapped,
                     ShmBuffer* out);
// Destroys the wl_buffer and unmaps the memory here; the compositor keeps
// what it still reads.
void DestroyShmBuffer(ShmBuffer* buffer);

}  // namespace wp
