// Where the test media made by tools/make-test-media lives.
#pragma once

#include <string>

namespace wp::test {

// Full path of a file in the test media directory.
std::string MediaPath(const std::string& name);
// The same as a wide string, as the platform takes URLs.
std::wstring MediaPathW(const std::string& name);
// Widens a file name for the platform's wide-string calls as a host's
// MultiByteToWideChar does: UTF-8 decoded, a byte that starts no valid
// sequence (a Latin-1 name) kept as the escaped unit 0xDC00 + byte.
std::wstring Widen(const std::string& s);

}  // namespace wp::test
