/*
 * Joins clip names to the directory compiled in as WP_TEST_MEDIA_DIR and widens strings byte by
 * byte.
 */
#include "support/media.h"

namespace wp::test {

std::string MediaPath(const std::string& name) { return std::string(WP_TEST_MEDIA_DIR) + "/" + name; }

std::wstring Widen(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  // Going through unsigned char keeps bytes from 0x80 up from turning negative.
  for (unsigned char c : s) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::wstring MediaPathW(const std::string& name) { return Widen(MediaPath(name)); }

}  // namespace wp::test
