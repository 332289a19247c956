// Trying for the descriptors is the one exact count: the limit, numbers left
// above it by a higher limit and the system-wide table all play a part.
// They are held for a few microseconds, a fraction of what the open that
// asks is about to take itself; counting /proc/self/fd instead costs a
// millisecond per thousand open.
#include "open_file_limit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace wp {

bool CanOpenDescriptors(int count) {
  if (count <= 0) return true;
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (first < 0) return errno != EMFILE && errno != ENFILE;  // no /dev/null: nothing to go by
  std::vector<int> taken{first};
  taken.reserve(static_cast<size_t>(count));
  bool enough = true;
  while (static_cast<int>(taken.size()) < count) {
    int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      enough = errno != EMFILE && errno != ENFILE;  // only running out says anything
      break;
    }
    taken.push_back(fd);
  }
  for (int fd : taken) close(fd);
  return enough;
}

}  // namespace wp
