// A directory of a test's own for the length of the test, for files it
// makes or changes; removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace wp::test {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/windowplay-test.XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Copies `from` into the directory as `name`; the copy's path, "" on failure.
  std::string Copy(const std::string& from, const std::string& name) const {
    std::error_code error;
    std::string to = path_ + "/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return error ? "" : to;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace wp::test
