// Where the test media made by tools/make-test-media lives.
#pragma once

#include <string>

namespace wp::test {

// Full path of a file in the test media directory.
std::string MediaPath(const std::string& name);
// The same as a wide string, as the platform takes URLs.
std::wstring MediaPathW(const std::string& name);
// Widens UTF-8 (ASCII in practice) for the platform's wide-string calls.
std::wstring Widen(const std::string& s);

}  // namespace wp::test
