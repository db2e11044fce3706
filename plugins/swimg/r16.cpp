#include "r16.h"
#include "plugins/common/image.h"

#include <algorithm>
#include <cstring>

#include "plugins/common/claims.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KESTEL_R16_AVX2 1
#include <immintrin.h>
#endif

namespace kestel::r16 {

namespace {

// Bits 0..4 of a header word: the other bits carry nothing.
unsigned component(const ByteView& v, size_t offset) { return v.u16le(offset) & 0x1F; }

void convert_pixel(const uint8_t* src, uint8_t* out, uint16_t key) {
  uint32_t w = uint32_t(src[0] | src[1] << 8) & 0x7FFF;
  if (w == key) return;
  out[0] = uint8_t((w & 0x1F) << 3);
  out[1] = uint8_t((w >> 5 & 0x1F) << 3);
  out[2] = uint8_t((w >> 10) << 3);
}

#ifdef KESTEL_R16_AVX2
// 16 pixels a step: the components are masked into place within each 16-bit lane, then a byte
// shuffle interleaves the blue-green pairs with red. A step that meets the key falls back to
// single pixels, except when every pixel is the key (a sprite's background): that costs nothing.
__attribute__((target("avx2"))) void convert_avx2(const uint8_t* src, size_t n, uint8_t* out,
                                                  uint16_t key) {
  const __m256i key16 = _mm256_set1_epi16(short(key));
  const __m256i low15 = _mm256_set1_epi16(0x7FFF);
  const __m256i blue = _mm256_set1_epi16(0x00F8), green = _mm256_set1_epi16(short(0xF800));
  const __m256i red = _mm256_set1_epi16(0x00F8);
  // Per 128-bit lane of 8 pixels: output bytes 0-15 and 16-23, taken from the blue-green pairs
  // (bytes 2i, 2i+1) and from red (byte 2i).
  const __m256i bg_first = _mm256_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10,
                                            0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
  const __m256i r_first = _mm256_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1,
                                           -1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
  const __m256i bg_rest = _mm256_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i r_rest = _mm256_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 16 <= n; i += 16, src += 32, out += 48) {
    __m256i w = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), low15);
    uint32_t keys = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(w, key16)));
    if (keys == 0xFFFFFFFFu) continue;
    if (keys) {
      for (size_t j = 0; j < 16; ++j) convert_pixel(src + 2 * j, out + 3 * j, key);
      continue;
    }
    __m256i bg = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(w, 3), blue),
                                 _mm256_and_si256(_mm256_slli_epi16(w, 6), green));
    __m256i r = _mm256_and_si256(_mm256_srli_epi16(w, 7), red);
    __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, bg_first), _mm256_shuffle_epi8(r, r_first));
    __m256i rest = _mm256_or_si256(_mm256_shuffle_epi8(bg, bg_rest), _mm256_shuffle_epi8(r, r_rest));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(rest));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(rest, 1));
  }
  convert_pixels_portable(src, n - i, out, key);
}
#endif

using ConvertFn = void (*)(const uint8_t*, size_t, uint8_t*, uint16_t);

ConvertFn pick_converter() {
#ifdef KESTEL_R16_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return convert_avx2;
#endif
  return convert_pixels_portable;
}

}  // namespace

void convert_pixels_portable(const uint8_t* src, size_t n, uint8_t* out, uint16_t key) {
  for (size_t i = 0; i < n; ++i) convert_pixel(src + 2 * i, out + 3 * i, key);
}

void convert_pixels(const uint8_t* src, size_t n, uint8_t* out, uint16_t key) {
  static const ConvertFn convert = pick_converter();
  convert(src, n, out, key);
}

bool Reader::is_picture(const uint8_t* data, int32_t size) const {
  ByteView v = image_of(data, size);
  return v.has(0, kHeaderSize) && v.u32le(kDataLengthOffset) == v.size() - kHeaderSize;
}

bool Reader::open_picture(const uint8_t* data, int32_t size, PictureInfo& info) {
  ByteView v = image_of(data, size);
  if (!v.has(0, kHeaderSize)) return false;
  unsigned c1 = component(v, kKeyOffset), c2 = component(v, kKeyOffset + 2), c3 = component(v, kKeyOffset + 4);
  image_ = v;
  key_ = uint16_t(c1 + 32 * c2 + 1024 * c3);
  next_ = kHeaderSize;
  page_open_ = false;
  info.FormatEntry = 0;
  info.PageCount = 1;
  info.Bits = 24;
  info.HasKey = 1;
  // The first header component lands in bits 0-4, which decode as blue, yet it is reported as
  // red: stored files and their viewers have always shown the background this way round.
  info.KeyRed = int32_t(c1 * 8);
  info.KeyGreen = int32_t(c2 * 8);
  info.KeyBlue = int32_t(c3 * 8);
  return true;
}

int32_t Reader::open_page(int32_t, PageInfo& info) {
  if (image_.empty()) return -1;
  if (!claim_backed(plain_page_bytes(image_.u16le(kWidthOffset), image_.u16le(kHeightOffset), 2),
                    image_.remaining(kHeaderSize)))
    return -1;
  info.Width = image_.u16le(kWidthOffset);
  info.Height = image_.u16le(kHeightOffset);
  next_ = kHeaderSize;
  page_open_ = true;
  return 0;
}

bool Reader::get_line(uint8_t* line, int32_t width) {
  if (!page_open_ || width < 0 || (!line && width > 0)) return false;
  size_t wanted = size_t(width);
  size_t available = image_.remaining(next_) / 2;
  convert_pixels(image_.data() + next_, std::min(wanted, available), line, key_);
  next_ = std::min(next_ + 2 * wanted, image_.size());
  return true;
}

bool format_info(int32_t entry, FormatInfo& info) {
  if (entry != 0) return false;
  copy_text(info.GameName, sizeof info.GameName, "Shadow Watch");
  copy_text(info.FormatName, sizeof info.FormatName, "Shadow Watch");
  copy_text(info.Mask, sizeof info.Mask, "*.r16");
  return true;
}

}  // namespace kestel::r16
