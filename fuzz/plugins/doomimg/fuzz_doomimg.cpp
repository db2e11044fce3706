// Drives the doomimg plug-in's exports as the viewer does (see picture_driver.h).
//
// Input: one byte choosing the name and surroundings the plug-in is told (a loose lump, a
// PLAYPAL or COLORMAP, a member between flat markers with the archive's palette, a member said
// to be a flat), then the lump.
#include <cstring>

#include "../support/picture_driver.h"

extern "C" int32_t KESTEL_API SetPictureSource(const PictureSource* source);

namespace {

const char* const kMembers[] = {"PLAYPAL", "F_START", "FLOOR", "F_END", "TITLE"};
uint8_t palette_lump[768];

int32_t KESTEL_HOSTCALL read_member(void*, int32_t member, const uint8_t** data, int32_t* size) {
  if (member != 0) return 0;
  *data = palette_lump;
  *size = int32_t(sizeof palette_lump);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > size_t(INT32_MAX)) return 0;
  using namespace kestel::fuzz;
  // Every page below the count opens, except a picture claiming more than its bytes back.
  static const PictureDriver driver{linked_exports(), {.past_last_refused = true,
                                                       .palette_given = true,
                                                       .lines_given = true}};
  for (size_t i = 0; i < sizeof palette_lump; ++i) palette_lump[i] = uint8_t(i * 5);
  PictureSource source{int32_t(sizeof(PictureSource)), 2, 5, kMembers, read_member, nullptr, nullptr};
  const char* name = "fuzz.lmp";
  const PictureSource* given = nullptr;
  switch (data[0] % 6) {
    case 0: break;
    case 1: name = "PLAYPAL"; break;
    case 2: name = "colormap.lmp"; break;
    case 3: name = "FLOOR"; given = &source; break;
    case 4: name = "TITLE"; source.Member = 4; given = &source; break;
    default: name = "floor.lmp"; source.Member = -1; source.MemberCount = 0; source.Kind = "flat"; given = &source;
  }
  auto image = exact_copy(data + 1, size - 1);
  SetPictureSource(given);
  driver.show(name, image.get(), int32_t(size - 1));
  SetPictureSource(nullptr);
  return 0;
}
