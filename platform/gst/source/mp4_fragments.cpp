#include "mp4_fragments.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace wp {
namespace {

// A box: its type and where its payload lies.
struct Box {
  char type[5] = {};
  std::uint64_t payload = 0;  // offset of what follows the header
  std::uint64_t end = 0;      // offset just past the box
};

std::uint64_t BigEndian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// The box at `at`, within a parent that ends at `limit`; false at the end or
// on a header that does not fit.
bool ReadBox(std::FILE* file, std::uint64_t at, std::uint64_t limit, Box* box) {
  unsigned char header[16];
  if (at + 8 > limit || fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
      std::fread(header, 1, 8, file) != 8)
    return false;
  std::uint64_t size = BigEndian(header, 4);
  std::memcpy(box->type, header + 4, 4);
  box->payload = at + 8;
  if (size == 1) {  // a 64-bit size follows
    if (std::fread(header + 8, 1, 8, file) != 8) return false;
    size = BigEndian(header + 8, 8);
    box->payload = at + 16;
  } else if (size == 0) {  // to the end of its parent
    size = limit - at;
  }
  if (size < box->payload - at || at + size > limit) return false;
  box->end = at + size;
  return true;
}

// The first box of `type` among those from `at` to `limit`.
bool FindBox(std::FILE* file, std::uint64_t at, std::uint64_t limit, const char* type, Box* found) {
  // Enough for any real file's top level; a damaged one is not walked for ever.
  for (int i = 0; i < 4096; ++i) {
    Box box;
    if (!ReadBox(file, at, limit, &box)) return false;
    if (std::memcmp(box.type, type, 4) == 0) {
      *found = box;
      return true;
    }
    at = box.end;
  }
  return false;
}

}  // namespace

bool IsFragmentedMp4(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) return false;
  std::FILE* file = std::fopen(path, "rb");
  g_free(path);
  if (!file) return false;
  bool fragmented = false;
  if (fseeko(file, 0, SEEK_END) == 0) {
    const auto size = static_cast<std::uint64_t>(ftello(file));
    Box moov, mvex;
    fragmented = FindBox(file, 0, size, "moov", &moov) &&
                 FindBox(file, moov.payload, moov.end, "mvex", &mvex);
  }
  std::fclose(file);
  return fragmented;
}

}  // namespace wp
