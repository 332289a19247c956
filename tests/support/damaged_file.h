// What happens to a media file under a player that has opened it: removed,
// cut, emptied, overwritten or replaced by the host's world, or never more
// than its header (cut there, or still being written).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/media.h"

namespace wp::test {

inline std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteFile(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

enum class Damage { Removed, CutToAThird, Emptied, OverwrittenWithNoise, ReplacedWithText };

// Does `damage` to the file at `path`; false if it could not.
inline bool Inflict(Damage damage, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  switch (damage) {
    case Damage::Removed:
      return unlink(path.c_str()) == 0;
    case Damage::CutToAThird:
      return truncate(path.c_str(), st.st_size / 3) == 0;
    case Damage::Emptied:
      return truncate(path.c_str(), 0) == 0;
    case Damage::OverwrittenWithNoise: {
      // In place, as a program that rewrites the file would.
      std::vector<char> noise = ReadFile(MediaPath("noise.bin"));
      int fd = open(path.c_str(), O_WRONLY);
      bool done = fd >= 0 && !noise.empty() &&
                  write(fd, noise.data(), noise.size()) == static_cast<ssize_t>(noise.size());
      if (fd >= 0) close(fd);
      return done;
    }
    case Damage::ReplacedWithText: {
      // Another file moved over it, as a program that saves atomically does.
      std::string other = path + ".new";
      std::vector<char> text = ReadFile(MediaPath("text.txt"));
      return WriteFile(other, text.data(), text.size()) &&
             std::rename(other.c_str(), path.c_str()) == 0;
    }
  }
  return false;
}

// The length of an MP4's boxes up to the end of its index (its moov); 0
// when the index is not at the front.
inline size_t Mp4HeaderLength(const std::vector<char>& file) {
  size_t offset = 0;
  while (offset + 8 <= file.size()) {
    const auto* box = reinterpret_cast<const unsigned char*>(file.data() + offset);
    size_t size = (size_t{box[0]} << 24) | (size_t{box[1]} << 16) | (size_t{box[2]} << 8) | box[3];
    if (size < 8 || offset + size > file.size()) return 0;
    bool moov = std::string(file.data() + offset + 4, 4) == "moov";
    offset += size;
    if (moov) return offset;
  }
  return 0;
}

// Writes the header of the faststart MP4 clip `clip` alone to `path`.
inline bool WriteMp4HeaderOnly(const std::string& clip, const std::string& path) {
  std::vector<char> file = ReadFile(MediaPath(clip));
  size_t header = Mp4HeaderLength(file);
  return header > 0 && header < file.size() / 4 && WriteFile(path, file.data(), header);
}

}  // namespace wp::test
