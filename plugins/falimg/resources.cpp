/*
 * Looks up compiled-in data by matching both type and id in a constexpr table, which is therefore
 * ready when the global reader in falimg.cpp searches it during initialisation.
 */
#include "resources.h"

#include <cstdint>

namespace kestel::fallout {

extern const uint8_t builtin_palette[768];  // generated from fallout.pal

namespace {

struct Resource {
  int type;
  int id;
  const uint8_t* data;
  size_t size;
};

constexpr Resource resources[] = {
    {kPaletteResourceType, kPaletteResourceId, builtin_palette, sizeof builtin_palette},
};

}  // namespace

ByteView find_resource(int type, int id) {
  for (const Resource& r : resources) {
    if (r.type == type && r.id == id) return {r.data, r.size};
  }
  return {};
}

}  // namespace kestel::fallout
