// The converter's one failure value.
#pragma once

#include <string>

namespace kestel::convert {

// What failed (a picture, member or file as the user named it) and why, in the user's words.
// The work returns these; only the command's edge prints them.
struct Failure {
  std::string what;
  std::string why;
};

}  // namespace kestel::convert
