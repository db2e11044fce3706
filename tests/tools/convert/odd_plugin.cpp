// A picture plug-in that misbehaves on demand, for the converter's failure paths. Its files
// are "ODD!" and a mode byte: 'C' aborts in GetLine (a plug-in crashing on a hostile file),
// 'K' is killed (as the kernel kills a process out of memory), 'F' reads from an address that is not mapped there, 'P' counts three pages but opens only the first, 'R' is recognised but refused by
// OpenPicture, 'L' delivers only the first row, 'S' is slow (150 ms a row, so that a run can
// be interrupted while it works), anything else is a plain 2x2 picture.
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugin_api/kestel_plugin.h"

namespace {
char mode = 0;
int rows = 0;  // delivered since the page was opened
volatile uintptr_t nowhere = 64;  // read through by 'F'; volatile, so the compiler cannot see it
}

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t* data, int32_t size) {
  return size >= 5 && std::memcmp(data, "ODD!", 4) == 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t, PictureInfo* info) {
  mode = char(data[4]);
  if (mode == 'R') return 0;
  *info = PictureInfo{0, mode == 'P' ? 3 : 1, 24, 0, 0, 0, 0};
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  if (page > 0 && mode == 'P') return -1;
  rows = 0;
  info->Width = info->Height = 2;
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  if (mode == 'C') std::abort();
  if (mode == 'K') raise(SIGKILL);
  if (mode == 'F') return *reinterpret_cast<volatile int32_t*>(nowhere);
  if (mode == 'S') {
    timespec t{0, 150 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  if (mode == 'L' && rows++ > 0) return 0;
  std::memset(line, 0x80, size_t(width) * 3);
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  if (entry != 0) return 0;
  std::strcpy(info->FormatName, "Odd");
  return 1;
}
