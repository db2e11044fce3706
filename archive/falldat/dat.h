// Fallout DAT archives: the directory of either generation read and checked whole, and a
// member unpacked within the sizes its entry claims.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"

namespace kestel::falldat {

// Also the format index the module reports.
enum class Generation : int32_t { Dat2 = 0, Dat1 = 1 };

enum class Method : uint8_t { Stored, Deflated, Lzss };

struct Entry {
  uint32_t name_offset = 0;  // into Directory::names
  uint32_t name_length = 0;
  Method method = Method::Stored;
  uint32_t unpacked = 0;
  uint32_t packed = 0;  // bytes the member takes in the archive
  uint32_t offset = 0;
  // DAT2: the entry's method byte and packed field as stored (a stored member's packed field is
  // not read), so that a member kept in a rewritten archive keeps its entry exactly.
  uint8_t method_byte = 0;
  uint32_t packed_field = 0;
};

struct Directory {
  Generation generation = Generation::Dat2;
  std::string names;  // every name with the folder path, each followed by a zero byte
  std::vector<Entry> entries;

  std::string_view name(const Entry& e) const { return {names.data() + e.name_offset, e.name_length}; }
  void clear() {
    names.clear();
    entries.clear();
  }
};

// Longest member name the module hands out (the member record's name field less its zero).
inline constexpr size_t kMaxName = 259;

// Reads the directory of the open file and checks it against the file: every entry in
// bounds, every name usable, every member's bytes inside the data area. False when the file
// is no DAT of that generation; dir is then unspecified.
bool read_dat2(File& file, int64_t size, Directory& dir);
bool read_dat1(File& file, int64_t size, Directory& dir);
// The same for an archive in memory (one the module wrote).
bool read_dat2(ByteView archive, Directory& dir);

enum class UnpackError { None, Read, Corrupt, Size, NoMemory, Write };

// Unpacked bytes, left uninitialised until the decoder writes them.
struct Unpacked {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// The member's bytes out of the archive's mapping: exactly its unpacked size, or an error.
// Nothing is read outside the member's packed bytes and nothing written past the unpacked size.
UnpackError unpack(ByteView archive, const Entry& entry, Unpacked& out);

// The member's bytes handed to put in order, in pieces: stored bytes straight out of the
// mapping, deflated ones inflated a piece at a time, so that memory stays small whatever size
// the member claims. put returns false to stop (Write). On any error some bytes may have been
// handed over already: the caller discards them.
UnpackError unpack_to(ByteView archive, const Entry& entry, const std::function<bool(const uint8_t*, size_t)>& put);

// Writes a DAT2 of members in order at path, whole or not at all (see plugin_api's
// WriteArchive): new members deflated where that makes them smaller, kept members of from
// (the archive open in the module, its mapping archive) as they are stored. Their data lies in
// the order of the kept members' offsets, then the new ones in order, so that an archive
// written again with nothing changed comes out byte for byte as it was. Names are stored with
// backslashes between folders, in the case given. written, when given, receives the bytes.
struct WriteResult {
  int32_t code = 0;  // ARC_WRITE_*
  std::string text;
};
WriteResult write_dat2_archive(const std::string& path, const struct ArcNewMember* members, int32_t count,
                               const Directory* from, ByteView archive, std::vector<uint8_t>* written = nullptr);

// The decoders on their own, for the member's packed bytes; true when in gives exactly n bytes.
bool inflate_exact(ByteView in, uint8_t* out, size_t n);
bool lzss_exact(ByteView in, uint8_t* out, size_t n);

}  // namespace kestel::falldat
