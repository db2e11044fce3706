// Readers of the simple table archives written from their published layouts, for the tests of
// what the project writes: nothing here comes from the module or its descriptions. Each refuses
// (nullopt) whatever does not fit its layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kestel::test {

struct TableMember {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t position = 0;
  bool operator==(const TableMember&) const = default;
};

struct TableArchive {
  std::string kind;  // WAD: "IWAD" or "PWAD"
  std::vector<TableMember> members;
};

namespace table_detail {
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline std::string fixed(const std::vector<uint8_t>& b, size_t at, size_t width) {
  size_t n = 0;
  while (n < width && b[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
inline bool member(const std::vector<uint8_t>& b, std::string name, uint32_t pos, uint32_t len, TableArchive& out) {
  if (uint64_t(pos) + len > b.size()) return false;
  out.members.push_back({std::move(name), std::vector<uint8_t>(b.begin() + pos, b.begin() + pos + len), pos});
  return true;
}
}  // namespace table_detail

// Doom WAD: "IWAD" or "PWAD", lump count, directory offset; 16-byte entries of file position,
// size and an 8-byte name.
inline std::optional<TableArchive> read_wad(const std::vector<uint8_t>& b) {
  using namespace table_detail;
  if (b.size() < 12) return std::nullopt;
  TableArchive a;
  a.kind.assign(b.begin(), b.begin() + 4);
  if (a.kind != "IWAD" && a.kind != "PWAD") return std::nullopt;
  const uint64_t count = le32(b, 4), dir = le32(b, 8);
  if (dir + count * 16 > b.size()) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t e = size_t(dir + i * 16);
    if (!member(b, fixed(b, e + 8, 8), le32(b, e), le32(b, e + 4), a)) return std::nullopt;
  }
  return a;
}

// Quake PAK: "PACK", directory offset and length; 64-byte entries of a 56-byte name, file
// position and length.
inline std::optional<TableArchive> read_pak(const std::vector<uint8_t>& b) {
  using namespace table_detail;
  if (b.size() < 12 || memcmp(b.data(), "PACK", 4) != 0) return std::nullopt;
  const uint64_t dir = le32(b, 4), len = le32(b, 8);
  if (len % 64 != 0 || dir + len > b.size()) return std::nullopt;
  TableArchive a;
  a.kind = "PACK";
  for (uint64_t e = dir; e < dir + len; e += 64)
    if (!member(b, fixed(b, size_t(e), 56), le32(b, size_t(e) + 56), le32(b, size_t(e) + 60), a)) return std::nullopt;
  return a;
}

// Jagged Alliance 2 SLF: a 532-byte header (library name and path of 256 bytes each, entry
// count at 512, used count, sort, version, sub-folder flag, reserved) and 280-byte entries at
// the end of the file (256-byte name, offset, length, state byte where 0 is a live file, a
// reserved byte, a file time, reserved). Entries whose state is not 0 are not members.
inline std::optional<TableArchive> read_slf(const std::vector<uint8_t>& b) {
  using namespace table_detail;
  if (b.size() < 532) return std::nullopt;
  const uint64_t count = le32(b, 512);
  if (count * 280 > b.size() - 532) return std::nullopt;
  TableArchive a;
  a.kind = "SLF";
  for (uint64_t i = 0; i < count; ++i) {
    const size_t e = size_t(b.size() - (count - i) * 280);
    if (b[e + 264] != 0) continue;
    if (!member(b, fixed(b, e, 256), le32(b, e + 256), le32(b, e + 260), a)) return std::nullopt;
  }
  return a;
}

}  // namespace kestel::test
