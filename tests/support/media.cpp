/*
 * Builds paths into the test media directory; the wide form decodes the joined path as a whole, so
 * directory and name are converted alike.
 */
#include "support/media.h"

#include <cstdint>

namespace wp::test {

std::string MediaPath(const std::string& name) { return std::string(WP_TEST_MEDIA_DIR) + "/" + name; }

std::wstring Widen(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4
                        : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    bool valid = length > 0 && i + length <= s.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms and surrogates are rejected here: E0 80 80 decodes to 0, below 0x800, so its
    // three bytes are escaped one by one.
    valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    if (!valid) {
      // Only the lead byte is consumed: Latin-1 E9 before a dot gives 0xDCE9, then the dot is
      // decoded normally.
      out.push_back(static_cast<wchar_t>(0xDC00 + lead));
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(code));
    i += length;
  }
  return out;
}

std::wstring MediaPathW(const std::string& name) { return Widen(MediaPath(name)); }

}  // namespace wp::test
