// Whole files as text, for the platform tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"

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
