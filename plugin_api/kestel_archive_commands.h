// The command templates every archive-format module hands its hosts: the extractor run with
// this very module, so that a host that only runs commands extracts through the same code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace kestel::archive {

// A module path longer than this would make the template overrun the hosts' buffers.
inline constexpr size_t kMaxModulePath = 259;

// Command 0 extracts the listed members with their paths, 1 without; 1 when dest was written.
inline int32_t default_command(const std::string& module_path, int32_t command, char* dest) {
  static const char* const kTemplates[] = {" x %%A @%%LM*", " e %%A @%%LM*"};
  if (command < 0 || command > 1 || !dest || module_path.size() > kMaxModulePath) return 0;
  std::string text = std::string("Ostrak") + kExecutableSuffix + "    \"" + module_path + "\"" + kTemplates[command];
  memcpy(dest, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace kestel::archive
