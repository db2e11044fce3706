/*
 * Builds whole archives in memory by appending big- or little-endian fields and raw bytes to
 * vectors. write_dat2 packs with zlib and gathers its directory while the data goes out, whereas
 * write_dat1 packs with LZSS and must know the directory's size before it writes an offset. In
 * both, ready-made packed bytes take the place of compression. Sizes and offsets are cast to their
 * field's width unchecked, so they must fit 32 bits, and DAT1 names 255 bytes.
 */
#include "testing/dat_writer.h"

#include <zlib.h>

#include <algorithm>
#include <map>

#include "archive/falldat/dat_layout.h"

namespace kestel::falldat {
namespace {

void u8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void u16be(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void u32le(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
void u32be(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}
void raw(std::vector<uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void raw(std::vector<uint8_t>& b, const std::vector<uint8_t>& s) { b.insert(b.end(), s.begin(), s.end()); }

// One LZSS block of in[0, n): greedy longest matches within the bytes of this block.
std::vector<uint8_t> lzss_block(const uint8_t* in, size_t n) {
  using namespace lzss;
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < n) {
    // The flag byte is reserved before its up to eight items are known, and found again by index
    // because push_back may move the buffer. A set bit marks a literal, a clear one a two-byte
    // match.
    const size_t flag_at = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8 && i < n; ++bit) {
      size_t best = 0, best_from = 0;
      // Distances below the window less a match keep the source slots unwritten over.
      for (size_t d = 1; d <= std::min<size_t>(i, kWindow - kMaxMatch); ++d) {
        // A match may run past i into the bytes it produces: with d = 1 it repeats the last byte.
        size_t l = 0;
        while (l < kMaxMatch && i + l < n && in[i - d + l] == in[i + l]) ++l;
        if (l > best) {
          best = l;
          best_from = i - d;
          if (l == kMaxMatch) break;
        }
      }
      if (best >= kMinMatch) {
        // A match names a window slot, not a distance, with input byte 0 at kStart. Slot 0x3A7 and
        // length kMinMatch + 2 give the bytes A7 32: the low eight bits, then bits 8-11 above the
        // length.
        const size_t slot = (kStart + best_from) % kWindow;
        out.push_back(uint8_t(slot));
        out.push_back(uint8_t((slot >> 4) & 0xF0) | uint8_t(best - kMinMatch));
        i += best;
      } else {
        out[flag_at] |= uint8_t(1 << bit);
        out.push_back(in[i++]);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> deflate_bytes(ByteView data) {
  uLongf n = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, data.data(), uLong(data.size()), Z_BEST_COMPRESSION);
  // compress2 took n as the room in out and replaced it with the stream's length.
  out.resize(n);
  return out;
}

std::vector<uint8_t> deflate_zeros(uint64_t size) {
  constexpr size_t kChunk = size_t(1) << 20;
  const std::vector<uint8_t> zeros(kChunk, 0);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::vector<uint8_t> out, piece(kChunk);
  const auto run = [&](const uint8_t* in, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    std::vector<uint8_t> got;
    do {
      z.next_out = piece.data();
      z.avail_out = uInt(piece.size());
      deflate(&z, flush);
      got.insert(got.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
    } while (z.avail_out == 0);
    return got;
  };
  // After a full flush the compressor forgets what came before, so every further megabyte of
  // zeros comes out as the same bytes.
  uint64_t left = size;
  std::vector<uint8_t> repeat;
  // Two chunks are compressed because the first output also carries the zlib header; only the
  // second can be repeated.
  for (int k = 0; k < 2 && left >= kChunk; ++k, left -= kChunk) {
    repeat = run(zeros.data(), kChunk, Z_FULL_FLUSH);
    out.insert(out.end(), repeat.begin(), repeat.end());
  }
  for (; left >= kChunk; left -= kChunk) out.insert(out.end(), repeat.begin(), repeat.end());
  // Needed even when left is 0, since Z_FINISH writes the final block and the four checksum bytes
  // overwritten below.
  const std::vector<uint8_t> tail = run(zeros.data(), size_t(left), Z_FINISH);
  out.insert(out.end(), tail.begin(), tail.end());
  deflateEnd(&z);
  // The checksum of all the zeros, in place of the one of the bytes compressed.
  uLong adler = adler32(0L, Z_NULL, 0);
  const uLong whole = adler32(adler, zeros.data(), uInt(kChunk));
  for (uint64_t done = 0; done + kChunk <= size; done += kChunk) adler = adler32_combine(adler, whole, kChunk);
  adler = adler32(adler, zeros.data(), uInt(size % kChunk));
  for (int k = 0; k < 4; ++k) out[out.size() - 4 + size_t(k)] = uint8_t(adler >> (24 - 8 * k));
  return out;
}

std::vector<uint8_t> lzss_bytes(ByteView data) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < data.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, data.size() - at);
    std::vector<uint8_t> block = lzss_block(data.data() + at, n);
    // A tie is stored too. 4096 literals would take 4608 bytes with their 512 flag bytes, while a
    // block kept compressed has a length of at most 4095.
    if (block.size() < n) {
      u16be(out, uint16_t(block.size()));
      raw(out, block);
    } else {
      u16be(out, uint16_t(lzss::kStoredBlock | n));
      out.insert(out.end(), data.data() + at, data.data() + at + n);
    }
  }
  u16be(out, 0);
  return out;
}

std::vector<uint8_t> write_dat2(const std::vector<WriteMember>& members) {
  std::vector<uint8_t> out, dir;
  u32le(dir, uint32_t(members.size()));
  for (const WriteMember& m : members) {
    const uint32_t offset = uint32_t(out.size());
    // Given packed bytes change only the data and the packed size; the type byte still follows
    // compress, and the unpacked size follows data.
    std::vector<uint8_t> packed =
        m.packed ? *m.packed : m.compress ? deflate_bytes({m.data.data(), m.data.size()}) : m.data;
    raw(out, packed);
    u32le(dir, uint32_t(m.name.size()));
    raw(dir, m.name);
    u8(dir, m.compress ? dat2::kDeflated : dat2::kStored);
    u32le(dir, uint32_t(m.data.size()));
    u32le(dir, uint32_t(packed.size()));
    u32le(dir, offset);
  }
  raw(out, dir);
  u32le(out, uint32_t(dir.size()));
  // The last word is the size of the whole archive, itself included: with no members the directory
  // takes 4 bytes, and the footer holds 4 and 12.
  u32le(out, uint32_t(out.size() + 4));
  return out;
}

std::vector<uint8_t> write_dat1(const std::vector<WriteMember>& members) {
  struct Item {
    std::string file;
    const WriteMember* member;
    std::vector<uint8_t> packed;
  };
  // The map sorts folders by name, so this list keeps their order of first appearance for every
  // pass below.
  std::vector<std::string> order;
  std::map<std::string, std::vector<Item>> folders;
  for (const WriteMember& m : members) {
    const size_t slash = m.name.rfind('\\');
    const std::string folder = slash == std::string::npos ? dat1::kRootFolder : m.name.substr(0, slash);
    if (!folders.count(folder)) order.push_back(folder);
    Item item{slash == std::string::npos ? m.name : m.name.substr(slash + 1), &m, {}};
    item.packed = m.packed ? *m.packed : m.compress ? lzss_bytes({m.data.data(), m.data.size()}) : m.data;
    folders[folder].push_back(std::move(item));
  }
  // The directory's size first, so that the offsets can be written in one pass.
  size_t dir_size = dat1::kHeaderSize;
  // These sums must match the bytes written below exactly, or every offset is wrong by the
  // difference.
  for (const std::string& f : order) {
    dir_size += 1 + f.size() + dat1::kFolderBlockSize;
    for (const Item& item : folders[f]) dir_size += 1 + item.file.size() + dat1::kEntryTail;
  }
  std::vector<uint8_t> out, data;
  u32be(out, uint32_t(order.size()));
  u32be(out, 0x0A);
  u32be(out, 0);
  u32be(out, 0);
  for (const std::string& f : order) {
    u8(out, uint8_t(f.size()));
    raw(out, f);
  }
  for (const std::string& f : order) {
    u32be(out, uint32_t(folders[f].size()));
    u32be(out, 0x0A);
    u32be(out, 0x10);
    u32be(out, 0);
    for (const Item& item : folders[f]) {
      u8(out, uint8_t(item.file.size()));
      raw(out, item.file);
      u32be(out, item.member->compress ? dat1::kCompressed : dat1::kStored);
      // data holds only the earlier members here, so its size is this member's distance from the
      // directory's end.
      u32be(out, uint32_t(dir_size + data.size()));
      u32be(out, uint32_t(item.member->data.size()));
      u32be(out, item.member->compress ? uint32_t(item.packed.size()) : 0);
      raw(data, item.packed);
    }
  }
  raw(out, data);
  return out;
}

}  // namespace kestel::falldat
