#include "host/picture/kestelapi.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace kestel {

namespace {

FileImage g_image;
ImageReallocator g_reallocator = nullptr;
ShowValuesHook g_show_values_hook;
// A zero byte marks a free entry; so an empty caption (first character 0) matches nothing
// and, cancelled, leaves the entry it is given free.
char g_suppressed[kShowValuesSuppressions] = {};

void* reallocate(void* block, size_t size) {
  return g_reallocator ? g_reallocator(block, size) : std::realloc(block, size);
}

// Offset of position within the image, computed on integers: the position may be any address
// a plug-in hands us, not necessarily one inside the block.
int64_t offset_in_image(const uint8_t* position) {
  return int64_t(reinterpret_cast<uintptr_t>(position) -
                 reinterpret_cast<uintptr_t>(g_image.address));
}

bool inside_image(const void* p) {
  auto a = reinterpret_cast<uintptr_t>(g_image.address), q = reinterpret_cast<uintptr_t>(p);
  return g_image.address && q >= a && q < a + uintptr_t(g_image.length);
}

}  // namespace

FileImage& file_image() { return g_image; }

bool AllocateFileImage(int32_t size) {
  if (size < 0) return false;
  // One byte at least, so that a loaded empty file still has a block.
  void* block = reallocate(nullptr, size_t(size > 0 ? size : 1));
  if (!block) return false;
  ReleaseFileImage();
  g_image.address = static_cast<uint8_t*>(block);
  g_image.length = size;
  g_image.capacity = size;
  return true;
}

bool CopyIntoFileImage(const uint8_t* data, int32_t length) {
  if (length < 0 || (length > 0 && !data) || !AllocateFileImage(length)) return false;
  if (length > 0) std::memcpy(g_image.address, data, size_t(length));
  return true;
}

bool TakeDeletedLength(int32_t length) {
  if (length < 0 || length > g_image.length) return false;
  g_image.length = length;
  return true;
}

void ReleaseFileImage() {
  std::free(g_image.address);
  g_image = FileImage{};
}

ImageReallocator SetImageReallocator(ImageReallocator reallocator) {
  return std::exchange(g_reallocator, reallocator);
}

ShowValuesHook SetShowValuesHook(ShowValuesHook hook) {
  return std::exchange(g_show_values_hook, std::move(hook));
}

void ResetShowValuesSuppression() {
  for (char& entry : g_suppressed) entry = 0;
}

const HostServices* host_services() {
  static const HostServices table = {ShowValues, MoveBytes, ZeroBytes, InsertBytes, RemoveBytes};
  return &table;
}

int32_t KESTEL_HOSTCALL ShowValues(const char* caption, const char* name1, int32_t value1,
                                   const char* name2, int32_t value2) {
  if (!caption) caption = "";
  const char first = caption[0];
  for (int32_t i = 0; i < kShowValuesSuppressions; ++i)
    if (g_suppressed[i] != 0 && g_suppressed[i] == first) return i;

  // snprintf cuts at the buffer's end; a second line that does not fit is cut the same way.
  char text[kShowValuesTextSize];
  int n = std::snprintf(text, sizeof text, "%s : %" PRId32 " : 0x%" PRIx32, name1 ? name1 : "",
                        value1, uint32_t(value1));
  size_t used = n < 0 ? 0 : std::min(size_t(n), sizeof text - 1);
  if (name2)
    std::snprintf(text + used, sizeof text - used, "\r\n%s : %" PRId32 " : 0x%" PRIx32, name2,
                  value2, uint32_t(value2));

  int32_t answer = kAnswerOk;
  if (g_show_values_hook) {
    try {
      answer = g_show_values_hook(caption, text);
    } catch (...) {
      answer = kAnswerOk;  // a box that failed to show counts as acknowledged, not as Cancel
    }
  } else {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  }
  if (answer != kAnswerCancel) return answer;

  for (int32_t i = 0; i < kShowValuesSuppressions; ++i)
    if (g_suppressed[i] == 0) {
      g_suppressed[i] = first;
      return i;
    }
  return kShowValuesSuppressions;
}

void* KESTEL_HOSTCALL MoveBytes(void* destination, const void* source, int32_t length) {
  if (length > 0) std::memmove(destination, source, size_t(length));
  return destination;
}

void* KESTEL_HOSTCALL ZeroBytes(void* destination, int32_t length) {
  if (length > 0) std::memset(destination, 0, size_t(length));
  return destination;
}

uint8_t* KESTEL_HOSTCALL InsertBytes(uint8_t* position, const void* source, int32_t length,
                                     int32_t* newLength) {
  const int64_t offset = offset_in_image(position);
  if (offset < 0 || offset > g_image.length || length < 0) return nullptr;
  const int64_t grown = int64_t(g_image.length) + length;
  if (grown > std::numeric_limits<int32_t>::max()) return nullptr;

  // A source inside the image would move under us (reallocation, then the gap): take a copy.
  std::vector<uint8_t> own_copy;
  if (source && length > 0 && inside_image(source)) {
    const auto* s = static_cast<const uint8_t*>(source);
    const int64_t available = g_image.length - offset_in_image(s);
    if (available < length) return nullptr;  // the source would read past the image's end
    try {
      own_copy.assign(s, s + length);
    } catch (const std::bad_alloc&) {
      return nullptr;  // nothing may be thrown back into a plug-in
    }
    source = own_copy.data();
  }

  if (grown > g_image.capacity) {
    // Exactly the new length, no reserve. On failure the old block is untouched.
    void* block = reallocate(g_image.address, size_t(grown));
    if (!block) return nullptr;
    g_image.address = static_cast<uint8_t*>(block);
    g_image.capacity = int32_t(grown);
  }
  uint8_t* gap = g_image.address + offset;
  if (length > 0) {
    std::memmove(gap + length, gap, size_t(g_image.length - offset));
    if (source) std::memcpy(gap, source, size_t(length));
  }
  g_image.length = int32_t(grown);
  if (newLength) *newLength = g_image.length;
  return g_image.address;
}

int32_t KESTEL_HOSTCALL RemoveBytes(uint8_t* position, int32_t length) {
  const int64_t offset = offset_in_image(position);
  if (!g_image.address || offset < 0 || length <= 0 || offset + length > g_image.length) return -1;
  uint8_t* area = g_image.address + offset;
  std::memmove(area, area + length, size_t(g_image.length - offset - length));
  g_image.length -= length;
  return g_image.length;
}

}  // namespace kestel
