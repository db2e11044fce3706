// Scratch files for the platform tests.

// A scratch directory removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestel-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes text as the whole file.
inline void put(const std::string& path, const std::string& text) {
  kestel::File f = kestel::File::create(path);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.write_all(text.data(), text.size()));
}

// The whole file as text; a file that cannot be read fails the test.
inline std::string get(const std::string& path) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(kestel::read_file(path, b)) << path;
  return std::string(b.begin(), b.end());
}
