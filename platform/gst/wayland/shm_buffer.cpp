#include "shm_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <cerrno>
#include <climits>

#include "log.h"

namespace wp {

bool CreateShmBuffer(wl_shm* shm, int width, int height, uint32_t format, bool mapped,
                     ShmBuffer* out) {
  *out = ShmBuffer();
  if (width <= 0 || height <= 0 || width > INT32_MAX / 4) return false;
  const int stride = width * 4;
  const size_t size = static_cast<size_t>(stride) * height;
  if (size > INT32_MAX) return false;  // a pool's size is a 32-bit int
  const int fd = memfd_create("windowplay-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    WP_LOG_INFO("no memory for a %dx%d picture (memfd: %s)", width, height, g_strerror(errno));
    return false;
  }
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  // The compositor maps it too: a file that shrank under it would fault there.
  if (ok) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
  uint8_t* pixels = nullptr;
  if (ok && mapped) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = address != MAP_FAILED;
    if (ok) pixels = static_cast<uint8_t*>(address);
  }
  if (!ok) {
    WP_LOG_INFO("no memory for a %dx%d picture (%s)", width, height, g_strerror(errno));
    close(fd);
    return false;
  }
  // The pool goes at once: its memory stays while a buffer made from it does.
  // The request carries a copy of the descriptor, ours is closed.
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
  close(fd);
  wl_buffer* buffer = pool ? wl_shm_pool_create_buffer(pool, 0, width, height, stride, format)
                           : nullptr;
  if (pool) wl_shm_pool_destroy(pool);
  if (!buffer) {
    if (pixels) munmap(pixels, size);
    return false;
  }
  out->buffer = buffer;
  out->pixels = pixels;
  out->size = size;
  out->width = width;
  out->height = height;
  out->stride = stride;
  return true;
}

void DestroyShmBuffer(ShmBuffer* buffer) {
  if (buffer->buffer) wl_buffer_destroy(buffer->buffer);
  if (buffer->pixels) munmap(buffer->pixels, buffer->size);
  *buffer = ShmBuffer();
}

}  // namespace wp
