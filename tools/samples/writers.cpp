/*
 * Builds whole files in memory by appending to a ByteWriter and hands the bytes back; nothing is
 * written to disk here. Picture headers are filled field by field in rising order, padding up to
 * offsets taken from the plug-ins' layout headers. The archive writers note each member's position
 * while appending the data and write the directory last. Sizes are not checked against the pixels,
 * so callers must pass matching ones.
 */
#include "tools/samples/writers.h"

#include "platform/byte_writer.h"
#include "platform/bytes.h"
#include "plugins/falimg/fallout_layout.h"
#include "plugins/gangimg/sprite_layout.h"
#include "plugins/swimg/r16_layout.h"

namespace kestel::samples {

namespace {

using Writer = ByteWriter;

}  // namespace

Bytes r16(uint16_t width, uint16_t height, const std::vector<uint16_t>& words,
          const std::array<uint8_t, 3>& key) {
  Writer b;
  b.pad_to(r16::kWidthOffset).u16(width).pad_to(r16::kHeightOffset).u16(height).pad_to(r16::kKeyOffset);
  // Each five-bit component takes a 16-bit word of its own here, unlike the pixels, which pack
  // three into one.
  for (uint8_t k : key) b.u16(uint16_t(k & 0x1F));
  b.pad_to(r16::kDataLengthOffset).u32(uint32_t(words.size() * 2));
  for (uint16_t w : words) b.u16(w);
  return b.data;
}

Bytes gangsters_sprite(const std::vector<IndexedFrame>& frames) {
  Writer b;
  b.pad_to(sprite::kCountOffset).u32(uint32_t(frames.size()));
  // The first pixels lie behind the whole table, and each frame moves the offset on by its own
  // size: frames of 40 by 32 start 1280 bytes apart. This holds only while the pixel offset is the
  // last field of a record.
  uint32_t offset = uint32_t(sprite::kTableOffset + sprite::kRecordSize * frames.size());
  for (const IndexedFrame& f : frames) {
    const size_t record = b.size();
    b.pad_to(record + sprite::kRecordWidth).u16(f.width).pad_to(record + sprite::kRecordHeight).u16(f.height);
    b.pad_to(record + sprite::kRecordPixels).u32(offset);
    offset += uint32_t(f.pixels.size());
  }
  for (const IndexedFrame& f : frames) b.raw(f.pixels);
  return b.data;
}

Bytes rix(const IndexedFrame& frame, const Palette64& palette) {
  Writer b;
  b.raw(std::string_view(fallout::kRixSignature, 4));
  b.pad_to(fallout::kRixWidthOffset).u16(frame.width).pad_to(fallout::kRixHeightOffset).u16(frame.height);
  b.pad_to(fallout::kRixPaletteOffset).raw(Bytes(palette.begin(), palette.end()));
  b.pad_to(fallout::kRixHeaderSize).raw(frame.pixels);
  return b.data;
}

Bytes frm(const std::vector<IndexedFrame>& frames) {
  Writer b;
  b.pad_to(fallout::kFrmVersionOffset).u32be(4).pad_to(fallout::kFrmHeaderSize);
  for (const IndexedFrame& f : frames) {
    const size_t frame = b.size();
    b.pad_to(frame + fallout::kFrameWidth).u16be(f.width).pad_to(frame + fallout::kFrameHeight).u16be(f.height);
    b.pad_to(frame + fallout::kFrameLength).u32be(uint32_t(f.pixels.size()));
    b.pad_to(frame + fallout::kFrameHeaderSize).raw(f.pixels);
  }
  return b.data;
}

Bytes frm_palette(const Palette64& palette) { return Bytes(palette.begin(), palette.end()); }

Bytes wad(const std::vector<Member>& members, const char* magic) {
  Writer b;
  // The zero at byte 8 holds the place of the directory position, which is known only after the
  // data and set by put32.
  b.raw(std::string_view(magic, 4)).u32(uint32_t(members.size())).u32(0);
  std::vector<uint32_t> positions;
  for (const Member& m : members) {
    positions.push_back(uint32_t(b.size()));
    b.raw(m.data);
  }
  b.put32(8, uint32_t(b.size()));
  for (size_t i = 0; i < members.size(); ++i)
    b.u32(positions[i]).u32(uint32_t(members[i].data.size())).text(members[i].name, 8);
  return b.data;
}

Bytes pak(const std::vector<Member>& members) {
  Writer b;
  // A directory entry is 55 + 1 + 4 + 4 = 64 bytes, so four members give a length of 256.
  b.raw("PACK").u32(0).u32(uint32_t(members.size() * 64));
  std::vector<uint32_t> positions;
  for (const Member& m : members) {
    positions.push_back(uint32_t(b.size()));
    b.raw(m.data);
  }
  b.put32(4, uint32_t(b.size()));
  for (size_t i = 0; i < members.size(); ++i)
    b.text(members[i].name, 55).u8(0).u32(positions[i]).u32(uint32_t(members[i].data.size()));
  return b.data;
}

Bytes slf(const std::vector<Member>& members, const std::string& library) {
  Writer b;
  b.text(library, 256).text("Data\\", 256);
  b.u32(uint32_t(members.size())).u32(uint32_t(members.size())).u16(1).u16(1).u32(1).u32(0);
  std::vector<uint32_t> positions;
  for (const Member& m : members) {
    positions.push_back(uint32_t(b.size()));
    b.raw(m.data);
  }
  // The header stores no directory position, so these entries (255 + 1 + 4 + 4 + 16 = 280 bytes
  // each) must stay the last thing in the file.
  for (size_t i = 0; i < members.size(); ++i)
    b.text(members[i].name, 255).u8(0).u32(positions[i]).u32(uint32_t(members[i].data.size())).zeros(16);
  return b.data;
}

}  // namespace kestel::samples
