// The file image as a plug-in's export receives it (a size of 0 or below holds no bytes), and
// a writer's edits of it in place through the host services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace kestel {

inline ByteView image_of(const uint8_t* data, int32_t size) {
  return size > 0 && data ? ByteView(data, size_t(size)) : ByteView();
}

// Inserts length bytes of source (a gap for the caller to fill where it is null) at offset of
// a writer's file image, p.image and p.length, through p.services; false, with nothing changed,
// when it fails.
template <class Plugin>
bool insert_bytes(Plugin& p, size_t offset, const void* source, size_t length) {
  if (length > size_t(INT32_MAX - p.length)) return false;
  int32_t new_length = p.length;
  uint8_t* image = p.services->InsertBytes(p.image + offset, source, int32_t(length), &new_length);
  if (!image) return false;
  p.image = image;
  p.length = new_length;
  return true;
}

template <class Plugin>
void remove_bytes(Plugin& p, size_t offset, size_t length) {
  if (length == 0) return;
  const int32_t new_length = p.services->RemoveBytes(p.image + offset, int32_t(length));
  if (new_length >= 0) p.length = new_length;
}

}  // namespace kestel
