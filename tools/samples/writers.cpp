#include "tools/samples/writers.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace kestel::samples {

namespace {

void u16le(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void u32le(Bytes& b, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) b.push_back(uint8_t(v >> shift));
}
void u16be(Bytes& b, uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void u32be(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}
void raw(Bytes& b, const Bytes& data) { b.insert(b.end(), data.begin(), data.end()); }
// A name in a fixed field, cut to fit and padded with zeros.
void text(Bytes& b, const std::string& s, size_t width) {
  const size_t n = std::min(s.size(), width);
  b.insert(b.end(), s.begin(), s.begin() + long(n));
  b.resize(b.size() + width - n, 0);
}

}  // namespace

Bytes r16(uint16_t width, uint16_t height, const std::vector<uint16_t>& words,
          const std::array<uint8_t, 3>& key) {
  Bytes b;
  u16le(b, width);
  u16le(b, height);
  b.resize(13, 0);
  for (uint8_t k : key) u16le(b, uint16_t(k & 0x1F));
  b.resize(25, 0);
  u32le(b, uint32_t(words.size() * 2));
  for (uint16_t w : words) u16le(b, w);
  return b;
}

Bytes gangsters_sprite(const std::vector<IndexedFrame>& frames) {
  Bytes b;
  u32le(b, uint32_t(frames.size()));
  uint32_t offset = uint32_t(4 + 16 * frames.size());
  for (const IndexedFrame& f : frames) {
    u16le(b, f.width);
    u16le(b, f.height);
    b.resize(b.size() + 8, 0);
    u32le(b, offset);
    offset += uint32_t(f.pixels.size());
  }
  for (const IndexedFrame& f : frames) raw(b, f.pixels);
  return b;
}

Bytes rix(const IndexedFrame& frame, const Palette64& palette) {
  Bytes b = {'R', 'I', 'X', '3'};
  u16le(b, frame.width);
  u16le(b, frame.height);
  u16le(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  raw(b, frame.pixels);
  return b;
}

Bytes frm(const std::vector<IndexedFrame>& frames) {
  Bytes b(62, 0);
  put_u32be(b.data(), 4);
  for (const IndexedFrame& f : frames) {
    u16be(b, f.width);
    u16be(b, f.height);
    u32be(b, uint32_t(f.pixels.size()));
    u32be(b, 0);
    raw(b, f.pixels);
  }
  return b;
}

Bytes frm_palette(const Palette64& palette) { return Bytes(palette.begin(), palette.end()); }

Bytes wad(const std::vector<Member>& members, const char* magic) {
  Bytes b(magic, magic + 4);
  u32le(b, uint32_t(members.size()));
  u32le(b, 0);
  std::vector<uint32_t> positions;
  for (const Member& m : members) {
    positions.push_back(uint32_t(b.size()));
    raw(b, m.data);
  }
  put_u32le(b.data() + 8, uint32_t(b.size()));
  for (size_t i = 0; i < members.size(); ++i) {
    u32le(b, positions[i]);
    u32le(b, uint32_t(members[i].data.size()));
    text(b, members[i].name, 8);
  }
  return b;
}

Bytes pak(const std::vector<Member>& members) {
  Bytes b = {'P', 'A', 'C', 'K'};
  u32le(b, 0);
  u32le(b, uint32_t(members.size() * 64));
  std::vector<uint32_t> positions;
  for (const Member& m : members) {
    positions.push_back(uint32_t(b.size()));
    raw(b, m.data);
  }
  put_u32le(b.data() + 4, uint32_t(b.size()));
  for (size_t i = 0; i < members.size(); ++i) {
    text(b, members[i].name, 55);
    b.push_back(0);
    u32le(b, positions[i]);
    u32le(b, uint32_t(members[i].data.size()));
  }
  return b;
}

Bytes slf(const std::vector<Member>& members, const std::string& library) {
  Bytes b;
  text(b, library, 256);
  text(b, "Data\\", 256);
  u32le(b, uint32_t(members.size()));
  u32le(b, uint32_t(members.size()));
  u16le(b, 1);
  u16le(b, 1);
  u32le(b, 1);
  u32le(b, 0);
  std::vector<uint32_t> positions;
  for (const Member& m : members) {
    positions.push_back(uint32_t(b.size()));
    raw(b, m.data);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    text(b, members[i].name, 255);
    b.push_back(0);
    u32le(b, positions[i]);
    u32le(b, uint32_t(members[i].data.size()));
    b.resize(b.size() + 16, 0);
  }
  return b;
}

}  // namespace kestel::samples
