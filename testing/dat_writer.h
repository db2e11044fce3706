// Writes DAT archives of both generations, for the tests, the fuzz seeds and the benchmarks.
// Not part of the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace kestel::falldat {

struct WriteMember {
  WriteMember(std::string n, std::vector<uint8_t> d, bool c = false, std::optional<std::vector<uint8_t>> p = {})
      : name(std::move(n)), data(std::move(d)), compress(c), packed(std::move(p)) {}
  std::string name;  // with its folder path, backslash-separated
  std::vector<uint8_t> data;
  bool compress = false;
  // Packed bytes to store in place of the writer's own compression of data.
  std::optional<std::vector<uint8_t>> packed;
};

// Members in order, data back to back from offset 0, then the directory and the footer.
std::vector<uint8_t> write_dat2(const std::vector<WriteMember>& members);
// Members grouped by folder (the part before the last backslash; "." for none) in order of
// first appearance, data after the directory in the same order.
std::vector<uint8_t> write_dat1(const std::vector<WriteMember>& members);

std::vector<uint8_t> deflate_bytes(ByteView data);
// A zlib stream of size zero bytes, made without compressing them all: one fully flushed
// megabyte repeated, so that a stream of gigabytes (a bomb) takes milliseconds to make.
std::vector<uint8_t> deflate_zeros(uint64_t size);
// Blocks of at most 4096 input bytes: LZSS with back references, or stored where that is shorter.
std::vector<uint8_t> lzss_bytes(ByteView data);

}  // namespace kestel::falldat
