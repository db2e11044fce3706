// Seed writers: each harness's seed program writes its fixtures as numbered files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "files/save.h"
#include "platform/file.h"

namespace kestel::fuzz {

inline int write_seeds(int argc, char** argv, const std::vector<std::vector<uint8_t>>& seeds) {
  if (argc != 2 || !make_directories(argv[1])) {
    std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    if (!write_file_replacing(path, seeds[i].data(), seeds[i].size())) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace kestel::fuzz
