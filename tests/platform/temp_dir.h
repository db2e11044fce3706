// A scratch directory removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/os.h"

class TempDir {
 public:
  TempDir() : path_(kestel::test::make_temp_dir()) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
