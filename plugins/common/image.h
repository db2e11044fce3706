// The file image as a plug-in's export receives it: a size of 0 or below holds no bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace kestel {

inline ByteView image_of(const uint8_t* data, int32_t size) {
  return size > 0 && data ? ByteView(data, size_t(size)) : ByteView();
}

}  // namespace kestel
