// The PNG module: what it writes reads back as written (palette, transparency, the caller's
// chunks in their places), and broken or oversized files are refused, never read past.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/png/png.h"

namespace {

using namespace kestel;
using namespace kestel::png;

// Encodes small generated images and decodes them again to prove that pixels, palette and extra
// chunks survive, then feeds the decoder damaged files and the encoder unusable images. Valid
// input comes from gradient, and chunks_of is used to look at the order and size of what was
// written. Files that the encoder would not produce are assembled by hand: ihdr and deflated make
// the chunk contents, and file_of frames them with correct checksums, so that a refusal comes from
// the intended defect and not from a bad checksum.
Image gradient(Layout layout, int32_t w, int32_t h) {
  Image image;
  EXPECT_TRUE(image.allocate(w, h, layout));
  // The division keeps the pattern from simply repeating every 256 bytes. Values wrap to the full
  // byte range, which is why an indexed image needs all 256 palette entries.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7 + i / 13);
  if (layout == Layout::Indexed) {
    image.palette.resize(256);
    for (size_t i = 0; i < 256; ++i) image.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255};
    // Entry 9 is the last one that is not opaque, which fixes the expected tRNS length at ten
    // bytes, entries 0 to 9. Moving it changes that check.
    image.palette[9].alpha = 0;
    image.palette[4].alpha = 128;
  }
  return image;
}

// The length is given because the four type bytes have no terminating zero.
std::string type_of(const ChunkView& c) { return std::string(c.type.data(), 4); }

TEST(Png, WhatIsWrittenReadsBackTheSame) {
  for (const Layout layout : {Layout::Indexed, Layout::Rgb, Layout::Rgba}) {
    for (const int level : {-1, 0, 9}) {
      SCOPED_TRACE(int(layout) * 100 + level);
      const Image image = gradient(layout, 37, 11);
      EncodeOptions options;
      options.level = level;
      Encoded encoded;
      std::string error;
      ASSERT_TRUE(encode(image, options, encoded, error)) << error;
      Image back;
      // Native keeps the stored layout, so indices and palette can be compared directly; the call
      // without it further down expands the same file to RGBA.
      ASSERT_TRUE(decode(encoded.view(), back, error, DecodeTo::Native)) << error;
      EXPECT_EQ(back.layout, layout);
      EXPECT_EQ(back.width, 37);
      EXPECT_EQ(back.height, 11);
      EXPECT_EQ(back.pixels, image.pixels);
      // For Rgb and Rgba both palettes are empty, so this also checks that none is invented.
      EXPECT_EQ(back.palette, image.palette) << "the whole palette with its transparency";
      if (layout == Layout::Indexed) {
        // tRNS runs to the last entry that is not opaque and no further.
        for (const ChunkView& c : chunks_of(encoded.view())) {
          if (type_of(c) == "tRNS") {
            EXPECT_EQ(c.data.size(), 10u);
          }
        }
        Image rgba;
        ASSERT_TRUE(decode(encoded.view(), rgba, error)) << error;
        ASSERT_EQ(rgba.layout, Layout::Rgba);
        // Pixel 5 holds 5 * 7 + 5 / 13 = 35, so the expanded pixel must be palette entry 35, which
        // is 35, 220, 105, 255. It starts at byte 5 * 4 = 20. The comparison relies on Colour
        // being four bytes in red, green, blue, alpha order.
        const uint8_t index = image.pixels[5];
        const Colour c = image.palette[index];
        EXPECT_EQ(std::memcmp(rgba.pixels.data() + 20, &c, 4), 0);
      }
    }
  }
}

TEST(Png, ChunksOfTheCallerGoWhereAsked) {
  EncodeOptions options;
  auto chunk = [](const char* type, std::vector<uint8_t> data, Chunk::Place place) {
    Chunk c;
    std::memcpy(c.type.data(), type, 4);
    c.data = std::move(data);
    c.place = place;
    return c;
  };
  // The list is deliberately not in file order: abCd comes third here but must be written first.
  // The two BeforeImage chunks must keep their order relative to each other. Each type starts with
  // a lower-case letter, which in PNG marks a chunk that a reader may skip, and the decode below
  // depends on that.
  options.chunks = {chunk("grAb", {0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFE}, Chunk::Place::BeforeImage),
                    chunk("teXt", {'a', 0, 'b'}, Chunk::Place::AfterImage),
                    chunk("abCd", {}, Chunk::Place::AfterHeader),
                    chunk("zzZz", {1}, Chunk::Place::BeforeImage)};
  for (const Layout layout : {Layout::Indexed, Layout::Rgba}) {
    Encoded encoded;
    std::string error;
    ASSERT_TRUE(encode(gradient(layout, 4, 3), options, encoded, error)) << error;
    std::string order;
    std::vector<uint8_t> grab;
    for (const ChunkView& c : chunks_of(encoded.view())) {
      order += type_of(c) + " ";
      if (type_of(c) == "grAb") grab.assign(c.data.data(), c.data.data() + c.data.size());
    }
    // BeforeImage means after the palette and its transparency, not merely somewhere ahead of
    // IDAT.
    EXPECT_EQ(order, layout == Layout::Indexed ? "IHDR abCd PLTE tRNS grAb zzZz IDAT teXt IEND "
                                               : "IHDR abCd grAb zzZz IDAT teXt IEND ");
    EXPECT_EQ(grab, options.chunks[0].data);
    Image back;
    EXPECT_TRUE(decode(encoded.view(), back, error)) << error << ": a reader skips them";
  }
}

// A PNG file from its chunks, checksums computed.
std::vector<uint8_t> file_of(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s)); };
  for (const auto& [type, data] : chunks) {
    // The length counts the data alone, while the checksum covers type and data, so start is taken
    // after the length is written. An empty IEND has length 0 and a checksum over four bytes.
    be32(uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    be32(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
  }
  return out;
}

// The header's 13 data bytes, at 8 bits per channel and without interlacing. Sides are unsigned
// and unchecked, so that impossible sizes can be written.
std::vector<uint8_t> ihdr(uint32_t w, uint32_t h, uint8_t colour_type) {
  return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
          uint8_t(h >> 8), uint8_t(h), 8, colour_type, 0, 0, 0};
}

// The buffer starts at zlib's worst-case size and is cut to what compress reports. The input must
// already hold a filter byte, 0 here, ahead of each row.
std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

TEST(Png, BrokenFilesAreRefused) {
  Encoded good;
  std::string error;
  ASSERT_TRUE(encode(gradient(Layout::Rgb, 16, 16), {}, good, error));
  const std::vector<uint8_t> bytes(good.data(), good.data() + good.size());
  std::vector<uint8_t> bad_crc = bytes;
  // Skips the 8-byte signature, 8 bytes of length and type, and 13 of data, landing on the
  // checksum's first byte. Flipping one bit guarantees a mismatch.
  bad_crc[8 + 8 + 13] ^= 1;  // the header's checksum
  // Two palette entries, but a pixel names entry 2.
  const std::vector<uint8_t> past_palette = file_of({{"IHDR", ihdr(2, 1, 3)}, {"PLTE", {1, 2, 3, 4, 5, 6}},
                                                     {"IDAT", deflated({0, 1, 2})}, {"IEND", {}}});
  // A header claiming 100,000 x 100,000 pixels over a few bytes of data.
  const std::vector<uint8_t> huge = file_of({{"IHDR", ihdr(100000, 100000, 6)}, {"IDAT", deflated({0, 0, 0, 0, 0})},
                                             {"IEND", {}}});
  // Grey sides of 2^31 - 1: the pixel count times four overflows 64 bits.
  const std::vector<uint8_t> widest = file_of({{"IHDR", ihdr(0x7FFFFFFF, 0x7FFFFFFF, 0)}, {"IDAT", deflated({0, 0})},
                                               {"IEND", {}}});
  // Four RGB rows of four pixels need 4 * (1 + 12) = 52 bytes once inflated, and only 4 are there.
  const std::vector<uint8_t> short_data = file_of({{"IHDR", ihdr(4, 4, 2)}, {"IDAT", deflated({0, 1, 2, 3})}, {"IEND", {}}});
  // The case cut by 20 bytes loses the 12 of IEND and the last 8 of IDAT: its checksum and four
  // bytes of compressed data.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool native_only = false;  // the colour of a missing entry is the decoder's to choose
  } cases[] = {
      {"empty", {}},
      {"signature only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)},
      {"cut in the image data", std::vector<uint8_t>(bytes.begin(), bytes.end() - 20)},
      {"bad header checksum", bad_crc},
      {"index past the palette", past_palette, true},
      {"size beyond the bound", huge},
      {"sides that overflow the size", widest},
      {"too few rows", short_data},
  };
  for (const Case& c : cases) {
    for (const DecodeTo to : {DecodeTo::Rgba, DecodeTo::Native}) {
      if (c.native_only && to != DecodeTo::Native) continue;
      Image out;
      // Without this, a message left by an earlier case would satisfy the check that an error was
      // given.
      error.clear();
      EXPECT_FALSE(decode(ByteView(c.bytes.data(), c.bytes.size()), out, error, to)) << c.what << " " << int(to);
      EXPECT_FALSE(error.empty()) << c.what;
      // A failure found late, such as too few rows, must not leave a partly filled image behind.
      EXPECT_TRUE(out.pixels.empty()) << c.what;
    }
  }
  // One missing byte in IEND must empty the whole list, not just drop the last chunk.
  EXPECT_TRUE(chunks_of(ByteView(bytes.data(), bytes.size() - 1)).empty()) << "a chunk cut short";
}

TEST(Png, ImagesThatCannotBeEncodedAreRefused) {
  Image none;
  Image no_palette = gradient(Layout::Indexed, 2, 2);
  no_palette.palette.clear();
  Image big_palette = gradient(Layout::Indexed, 2, 2);
  // One more than an 8-bit index can name.
  big_palette.palette.resize(257);
  Image short_pixels = gradient(Layout::Rgb, 2, 2);
  // Leaves 11 of the 12 bytes that 2x2 RGB needs, so the encoder has to compare the buffer with
  // the stated size.
  short_pixels.pixels.pop_back();
  for (const Image* image : {&none, &no_palette, &big_palette, &short_pixels}) {
    Encoded out;
    std::string error;
    EXPECT_FALSE(encode(*image, {}, out, error));
    EXPECT_TRUE(out.empty());
  }
  Image too_large;
  // Each side fits its type, but 65536 * 32768 pixels of four bytes come to 2^33 bytes. The
  // refusal must leave the image without a buffer.
  EXPECT_FALSE(too_large.allocate(1 << 16, 1 << 15, Layout::Rgba));
  EXPECT_TRUE(too_large.pixels.empty());
}

}  // namespace
