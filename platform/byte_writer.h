// A file's bytes written field by field for fixtures, seeds and samples: little-endian numbers
// (big-endian where a format wants them), text in fixed-width fields, and fields patched in at
// their offsets once what they point to is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace kestel {

class ByteWriter {
 public:
  std::vector<uint8_t> data;

  size_t size() const { return data.size(); }

  ByteWriter& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  ByteWriter& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  ByteWriter& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  ByteWriter& u16be(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  ByteWriter& u32be(uint32_t v) { return u16be(uint16_t(v >> 16)).u16be(uint16_t(v)); }
  ByteWriter& raw(std::string_view s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& raw(const std::vector<uint8_t>& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // s padded with zero bytes (or cut) to width.
  ByteWriter& text(std::string_view s, size_t width) {
    s = s.substr(0, width);
    raw(s);
    return zeros(width - s.size());
  }
  ByteWriter& zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  // Zero bytes up to offset. A fixture whose fields run past it is wrong, not the code under test.
  ByteWriter& pad_to(size_t offset) {
    if (data.size() > offset) throw std::logic_error("fixture fields overlap");
    data.resize(offset, 0);
    return *this;
  }
  // Patches a field written earlier (the bytes grow to hold it).
  void put32(size_t offset, uint32_t v) {
    if (data.size() < offset + 4) data.resize(offset + 4, 0);
    put_u32le(data.data() + offset, v);
  }
  void put32be(size_t offset, uint32_t v) {
    if (data.size() < offset + 4) data.resize(offset + 4, 0);
    put_u32be(data.data() + offset, v);
  }
};

}  // namespace kestel
