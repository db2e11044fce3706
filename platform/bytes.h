// Bounds-checked access to untrusted byte images (file images, mappings, archive headers).
//
// Every reader in the project goes through ByteView: check with has() (which cannot overflow),
// then read; or use the get*() forms that return false instead of reading outside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestel {

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  constexpr const uint8_t* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

  // True when [offset, offset + length) lies inside the view.
  constexpr bool has(size_t offset, size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Bytes available from offset to the end (0 when offset is past the end).
  constexpr size_t remaining(size_t offset) const { return offset < size_ ? size_ - offset : 0; }

  // The part [offset, offset + length) cut to the view; empty when offset is past the end.
  constexpr ByteView sub(size_t offset, size_t length) const {
    if (offset >= size_) return {};
    size_t n = length < size_ - offset ? length : size_ - offset;
    return {data_ + offset, n};
  }

  // Unchecked reads: the caller has established has(offset, N).
  uint8_t u8(size_t o) const { return data_[o]; }
  uint16_t u16le(size_t o) const { return uint16_t(data_[o] | data_[o + 1] << 8); }
  uint32_t u32le(size_t o) const {
    return uint32_t(data_[o]) | uint32_t(data_[o + 1]) << 8 | uint32_t(data_[o + 2]) << 16 |
           uint32_t(data_[o + 3]) << 24;
  }
  uint16_t u16be(size_t o) const { return uint16_t(data_[o] << 8 | data_[o + 1]); }
  uint32_t u32be(size_t o) const {
    return uint32_t(data_[o]) << 24 | uint32_t(data_[o + 1]) << 16 | uint32_t(data_[o + 2]) << 8 |
           uint32_t(data_[o + 3]);
  }
  int16_t i16le(size_t o) const { return int16_t(u16le(o)); }
  int32_t i32le(size_t o) const { return int32_t(u32le(o)); }
  int16_t i16be(size_t o) const { return int16_t(u16be(o)); }
  int32_t i32be(size_t o) const { return int32_t(u32be(o)); }

  // Checked reads: false, and out untouched, when the field lies outside the view.
  bool get_u8(size_t o, uint8_t& out) const { return has(o, 1) ? (out = u8(o), true) : false; }
  bool get_u16le(size_t o, uint16_t& out) const { return has(o, 2) ? (out = u16le(o), true) : false; }
  bool get_u32le(size_t o, uint32_t& out) const { return has(o, 4) ? (out = u32le(o), true) : false; }
  bool get_i32le(size_t o, int32_t& out) const { return has(o, 4) ? (out = i32le(o), true) : false; }
  bool get_u16be(size_t o, uint16_t& out) const { return has(o, 2) ? (out = u16be(o), true) : false; }
  bool get_u32be(size_t o, uint32_t& out) const { return has(o, 4) ? (out = u32be(o), true) : false; }
  bool get_i32be(size_t o, int32_t& out) const { return has(o, 4) ? (out = i32be(o), true) : false; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Writers for buffers the caller has sized.
// Whether a width x height area at bytes_per_pixel takes at most limit bytes; divided, not
// multiplied, so that sides up to 2^31 (or beyond, from added displacements) cannot wrap.
constexpr bool area_within(int64_t width, int64_t height, int64_t bytes_per_pixel, int64_t limit) {
  return width > 0 && height > 0 && bytes_per_pixel > 0 && width <= limit / bytes_per_pixel / height;
}

inline void put_u16le(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put_u32le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void put_u16be(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void put_u32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Copies a text into a fixed field with a terminating zero, cut to fit; size 0 writes nothing.
inline void copy_text(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// A fixed-size text field of a record: up to its first zero, never past its end.
inline std::string text_field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace kestel
