// Byte layouts of the two DAT generations, named once for the reader, the tests and the
// benchmarks that write archives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestel::falldat {

// DAT2: member data first, then the directory, then an 8-byte footer, all little-endian.
//   directory: u32 member count, then per member: u32 name length, the name, u8 method,
//              u32 unpacked size, u32 packed size, u32 data offset
//   footer:    u32 directory size (the count's 4 bytes included), u32 archive size
namespace dat2 {
inline constexpr size_t kFooterSize = 8;
inline constexpr size_t kFooterDirectorySize = 0;
inline constexpr size_t kFooterArchiveSize = 4;
inline constexpr size_t kCountSize = 4;
// After the name: method, unpacked size, packed size, offset.
inline constexpr size_t kEntryMethod = 0;
inline constexpr size_t kEntryUnpacked = 1;
inline constexpr size_t kEntryPacked = 5;
inline constexpr size_t kEntryOffset = 9;
inline constexpr size_t kEntryTail = 13;
inline constexpr uint8_t kStored = 0;
inline constexpr uint8_t kDeflated = 1;
}  // namespace dat2

// DAT1: a big-endian directory at the start, member data after it.
//   header:  u32 folder count, three u32 of unknown use
//   then per folder its name (u8 length, the bytes); then per folder a 16-byte block
//   (u32 member count, three u32 of unknown use) followed by its members:
//   u8 name length, the name, u32 attributes, u32 offset, u32 unpacked size, u32 packed size
namespace dat1 {
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kHeaderFolderCount = 0;
inline constexpr size_t kFolderBlockSize = 16;
inline constexpr size_t kFolderMemberCount = 0;
inline constexpr size_t kEntryAttributes = 0;
inline constexpr size_t kEntryOffset = 4;
inline constexpr size_t kEntryUnpacked = 8;
inline constexpr size_t kEntryPacked = 12;
inline constexpr size_t kEntryTail = 16;
inline constexpr uint32_t kStored = 0x20;
inline constexpr uint32_t kCompressed = 0x40;
// The folder whose members are named without a folder part.
inline constexpr char kRootFolder[] = ".";
}  // namespace dat1

// DAT1 compression: blocks, each a big-endian u16; with the top bit set the low 15 bits count
// stored bytes that follow, otherwise that many bytes of LZSS follow; 0 ends the stream.
// LZSS: a 4096-byte window filled with blanks and written from 4078 afresh for each block; a
// flag byte governs the next eight items, low bit first: 1 a literal byte, 0 a two-byte
// reference (offset low 8 bits, then offset high 4 bits and length - 3 in the low 4 bits).
namespace lzss {
inline constexpr uint16_t kStoredBlock = 0x8000;
inline constexpr size_t kWindow = 4096;
inline constexpr size_t kStart = 4078;
inline constexpr uint8_t kFill = 0x20;
inline constexpr size_t kMinMatch = 3;
inline constexpr size_t kMaxMatch = 18;
}  // namespace lzss

}  // namespace kestel::falldat
