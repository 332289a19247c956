// Counting the free descriptor slots below RLIMIT_NOFILE from /proc/self/fd,
// which costs one descriptor while it is read and takes none from anyone.
#include "open_file_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace wp {

bool CanOpenDescriptors(int count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno != EMFILE && errno != ENFILE;  // no /proc: nothing to go by
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return true;
  }
  // The kernel hands out any free number below the limit; numbers at or
  // above it (left from a higher limit) take no slot.
  rlim_t used = 0;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    unsigned long n = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || static_cast<int>(n) == fd) continue;
    if (n < limit.rlim_cur) ++used;
  }
  closedir(dir);
  return used + static_cast<rlim_t>(count) <= limit.rlim_cur;
}

}  // namespace wp
