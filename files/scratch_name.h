// Names for files that stand beside a target only until they take its place.
#pragma once

#include <cstdint>
#include <string>

#include "platform/folder.h"

namespace kestel {

// prefix and a part no one can guess ahead, so that none can be planted for it.
inline std::string scratch_name(const char* prefix) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint8_t bytes[12] = {};
  os::random_bytes(bytes, sizeof bytes);
  std::string name = prefix;
  for (uint8_t b : bytes) name += digits[b % 36];
  return name;
}

}  // namespace kestel
