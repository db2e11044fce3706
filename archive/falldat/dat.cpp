#include "dat.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "dat_layout.h"

namespace kestel::falldat {
namespace {

// No byte of deflate output beyond this many per input byte (the format's own limit), and no
// more than about 8.5 per byte of LZSS; a larger claim cannot be true and is refused before
// anything is allocated for it.
constexpr uint64_t kMaxInflateRatio = 1032;
// One flag byte and eight two-byte references make 17 bytes and give at most 8 * 18 = 144, about
// 8.47 per byte, rounded up.
constexpr uint64_t kMaxLzssRatio = 9;

// Printable bytes only: a zero or control byte in a name marks a file that is no DAT.
bool usable_name(ByteView bytes) {
  // The count checks in both readers assume at least one name byte per entry, so an empty name has
  // to fail here. Bytes from 0x80 up pass, since names are OEM text.
  if (bytes.empty() || bytes.size() > kMaxName) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes.u8(i) < 0x20 || bytes.u8(i) == 0x7F) return false;
  return true;
}

// Appends folder, backslash, name and a zero to dir.names and points the entry at them. The length
// counts the backslash but not the zero: "art" and "a.frm" give 9.
bool add_name(Directory& dir, Entry& e, std::string_view folder, ByteView name) {
  const size_t length = (folder.empty() ? 0 : folder.size() + 1) + name.size();
  // GetArcItem copies the name into a 260-byte field without a check of its own, so the limit must
  // hold for the joined path, not just for its parts.
  if (length > kMaxName) return false;
  // An offset stays valid when names grows and moves; a pointer would not.
  e.name_offset = uint32_t(dir.names.size());
  e.name_length = uint32_t(length);
  if (!folder.empty()) {
    dir.names += folder;
    dir.names += '\\';
  }
  dir.names.append(reinterpret_cast<const char*>(name.data()), name.size());
  dir.names += '\0';
  return true;
}

// A short read counts as failure, so on success out holds exactly n bytes.
bool read_at(File& file, int64_t pos, size_t n, std::vector<uint8_t>& out) {
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return n == 0 || (file.seek(pos) && file.read(out.data(), n) == int64_t(n));
}

// The file from its start, read further only as far as the parse needs.
class Prefix {
 public:
  Prefix(File& file, int64_t size) : file_(file), size_(size) {}
  // Makes [offset, offset + n) readable; false when it lies past the end of the file.
  bool need(uint64_t offset, uint64_t n) {
    const uint64_t end = offset + n;
    // The first test catches a 64-bit sum that wrapped round; without it a huge offset could look
    // like a small end.
    if (end < offset || end > uint64_t(size_)) return false;
    if (end <= buf_.size()) return true;
    // Growing to at least double plus 64 KB keeps the number of reads low: in a large file the
    // first 16-byte request loads 65536 bytes, the next one beyond that brings the total to
    // 196608.
    const uint64_t want = std::min<uint64_t>(uint64_t(size_), std::max<uint64_t>(end, buf_.size() * 2 + 65536));
    const size_t have = buf_.size();
    try {
      buf_.resize(size_t(want));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!file_.seek(int64_t(have)) || file_.read(buf_.data() + have, size_t(want - have)) != int64_t(want - have))
      return false;
    return true;
  }
  // Good only until the next need, which may move the buffer; callers fetch a new view after each
  // one.
  ByteView view() const { return {buf_.data(), buf_.size()}; }

 private:
  File& file_;
  int64_t size_;
  std::vector<uint8_t> buf_;
};

}  // namespace

namespace {

// The file's bytes by position, from an open file or from memory.
struct FileSource {
  File& file;
  bool read(int64_t pos, size_t n, std::vector<uint8_t>& out) const { return read_at(file, pos, n, out); }
};
struct MemorySource {
  ByteView bytes;
  bool read(int64_t pos, size_t n, std::vector<uint8_t>& out) const {
    if (pos < 0 || !bytes.has(size_t(pos), n)) return false;
    try {
      out.assign(bytes.data() + pos, bytes.data() + pos + n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

template <typename Source>
bool read_dat2_from(const Source& file, int64_t size, Directory& dir);

}  // namespace

bool read_dat2(File& file, int64_t size, Directory& dir) { return read_dat2_from(FileSource{file}, size, dir); }
bool read_dat2(ByteView bytes, Directory& dir) { return read_dat2_from(MemorySource{bytes}, int64_t(bytes.size()), dir); }

namespace {

template <typename Source>
bool read_dat2_from(const Source& file, int64_t size, Directory& dir) {
  using namespace dat2;
  dir.clear();
  dir.generation = Generation::Dat2;
  // The footer names the file's own size: the only mark this generation has.
  if (size < int64_t(kFooterSize + kCountSize) || size > int64_t(UINT32_MAX)) return false;
  std::vector<uint8_t> footer;
  if (!file.read(size - int64_t(kFooterSize), kFooterSize, footer)) return false;
  const ByteView f(footer.data(), footer.size());
  const uint32_t dir_size = f.u32le(kFooterDirectorySize);
  if (f.u32le(kFooterArchiveSize) != uint32_t(size)) return false;
  if (dir_size < kCountSize || dir_size > uint64_t(size) - kFooterSize) return false;
  const int64_t dir_start = size - int64_t(kFooterSize) - int64_t(dir_size);

  std::vector<uint8_t> bytes;
  if (!file.read(dir_start, dir_size, bytes)) return false;
  const ByteView d(bytes.data(), bytes.size());
  const uint32_t count = d.u32le(0);
  // Each entry takes at least one name byte and its fixed fields.
  if (count > (dir_size - kCountSize) / (4 + 1 + kEntryTail)) return false;
  try {
    dir.entries.reserve(count);
    dir.names.reserve(dir_size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t pos = kCountSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_length = 0;
    if (!d.get_u32le(pos, name_length) || name_length > kMaxName) return false;
    pos += 4;
    if (!d.has(pos, size_t(name_length) + kEntryTail)) return false;
    const ByteView name = d.sub(pos, name_length);
    if (!usable_name(name)) return false;
    pos += name_length;
    Entry e;
    const uint8_t method = d.u8(pos + kEntryMethod);
    e.unpacked = d.u32le(pos + kEntryUnpacked);
    e.offset = d.u32le(pos + kEntryOffset);
    const uint32_t packed = d.u32le(pos + kEntryPacked);
    e.method_byte = method;
    e.packed_field = packed;
    pos += kEntryTail;
    if (method == kStored) {
      e.method = Method::Stored;
      e.packed = e.unpacked;
    } else if (method == kDeflated) {
      e.method = Method::Deflated;
      e.packed = packed;
    } else {
      return false;
    }
    if (uint64_t(e.offset) + e.packed > uint64_t(dir_start)) return false;
    if (!add_name(dir, e, {}, name)) return false;
    dir.entries.push_back(e);
  }
  // The entries must fill the directory exactly.
  return pos == d.size();
}

}  // namespace

// Folder names come first as one list, then the member blocks in the same order, so
// folder_names[i] belongs to the i-th block.
bool read_dat1(File& file, int64_t size, Directory& dir) {
  using namespace dat1;
  dir.clear();
  dir.generation = Generation::Dat1;
  if (size < int64_t(kHeaderSize) || size > int64_t(UINT32_MAX)) return false;
  Prefix in(file, size);
  if (!in.need(0, kHeaderSize)) return false;
  const uint32_t folders = in.view().u32be(kHeaderFolderCount);
  // Each folder takes a name of at least one byte and its block.
  if (folders == 0 || folders > uint64_t(size - int64_t(kHeaderSize)) / (2 + kFolderBlockSize)) return false;

  std::vector<std::string> folder_names;
  try {
    folder_names.reserve(folders);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint64_t pos = kHeaderSize;
  for (uint32_t i = 0; i < folders; ++i) {
    if (!in.need(pos, 1)) return false;
    const uint8_t n = in.view().u8(size_t(pos));
    if (!in.need(pos + 1, n)) return false;
    const ByteView name = in.view().sub(size_t(pos + 1), n);
    if (!usable_name(name)) return false;
    std::string text(reinterpret_cast<const char*>(name.data()), name.size());
    // An empty folder makes add_name leave out the backslash too. The text is a copy because the
    // view it came from may not outlive the next need.
    folder_names.push_back(text == kRootFolder ? std::string() : std::move(text));
    pos += 1 + n;
  }
  for (uint32_t i = 0; i < folders; ++i) {
    if (!in.need(pos, kFolderBlockSize)) return false;
    const uint32_t members = in.view().u32be(size_t(pos + kFolderMemberCount));
    pos += kFolderBlockSize;
    // A member takes at least 18 bytes: length, one name byte and 16 of fields. The need above
    // proved that pos is still inside the file, so the subtraction cannot wrap.
    if (members > (uint64_t(size) - pos) / (2 + kEntryTail)) return false;
    for (uint32_t k = 0; k < members; ++k) {
      if (!in.need(pos, 1)) return false;
      const uint8_t n = in.view().u8(size_t(pos));
      if (!in.need(pos + 1, uint64_t(n) + kEntryTail)) return false;
      const ByteView v = in.view();
      const ByteView name = v.sub(size_t(pos + 1), n);
      if (!usable_name(name)) return false;
      // Start of the fixed fields: with pos 100 and a 5-byte name it is 106, and the next member
      // starts at 122.
      const size_t at = size_t(pos + 1 + n);
      const uint32_t attributes = v.u32be(at + kEntryAttributes);
      Entry e;
      e.offset = v.u32be(at + kEntryOffset);
      e.unpacked = v.u32be(at + kEntryUnpacked);
      const uint32_t packed = v.u32be(at + kEntryPacked);
      if (attributes == kStored) {
        e.method = Method::Stored;
        e.packed = e.unpacked;
      } else if (attributes == kCompressed) {
        e.method = Method::Lzss;
        e.packed = packed;
      } else {
        return false;
      }
      if (!add_name(dir, e, folder_names[i], name)) return false;
      try {
        dir.entries.push_back(e);
      } catch (const std::bad_alloc&) {
        return false;
      }
      // After the last member pos is the end of the whole directory. The offset check below needs
      // that bound, so it cannot run inside this loop.
      pos = at + kEntryTail;
    }
  }
  // Member data lies after the directory and inside the file.
  for (const Entry& e : dir.entries)
    if (e.offset < pos || uint64_t(e.offset) + e.packed > uint64_t(size)) return false;
  return true;
}

// Input and output are both complete, so one inflate call normally does it all. Input left over
// after the end of the stream is not an error.
bool inflate_exact(ByteView in, uint8_t* out, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  uint8_t none = 0;  // zlib wants somewhere to write even when nothing is due
  z.next_out = size ? out : &none;
  z.avail_out = uInt(size);
  int rc = inflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END && z.avail_out == 0) {
    // The buffer is full but the stream goes on: one more byte tells whether it holds more.
    uint8_t extra = 0;
    z.next_out = &extra;
    z.avail_out = 1;
    // A full buffer is no fatal error to zlib, and inflate resumes where it stopped. If all data
    // is already out, it reads just the end code and checksum and leaves extra alone; a byte
    // written there proves the stream too long.
    rc = inflate(&z, Z_FINISH);
    if (z.avail_out == 0) rc = Z_DATA_ERROR;
  }
  const bool ok = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

// Input that runs out at a block boundary ends the stream just as a zero header does; the final
// size test decides in both cases.
bool lzss_exact(ByteView in, uint8_t* out, size_t limit) {
  using namespace lzss;
  std::array<uint8_t, kWindow> window;
  size_t pos = 0, produced = 0;
  while (pos < in.size()) {
    uint16_t header = 0;
    if (!in.get_u16be(pos, header)) return false;
    pos += 2;
    if (header == 0) break;
    if (header & kStoredBlock) {
      const size_t n = header & ~kStoredBlock;
      // produced never exceeds limit, so limit - produced cannot wrap, whereas produced + n might.
      if (!in.has(pos, n) || n > limit - produced) return false;
      std::copy_n(in.data() + pos, n, out + produced);
      pos += n;
      produced += n;
      continue;
    }
    if (!in.has(pos, header)) return false;
    const size_t end = pos + header;
    window.fill(kFill);
    size_t w = kStart;
    while (pos < end) {
      unsigned flags = in.u8(pos++);
      // The last flag byte of a block may govern fewer than eight items, so the block's end stops
      // this loop as well.
      for (int bit = 0; bit < 8 && pos < end; ++bit, flags >>= 1) {
        if (flags & 1) {
          if (produced == limit) return false;
          const uint8_t b = in.u8(pos++);
          out[produced++] = b;
          window[w] = b;
          w = (w + 1) % kWindow;
          continue;
        }
        if (end - pos < 2) return false;
        const size_t lo = in.u8(pos), hi = in.u8(pos + 1);
        pos += 2;
        // Bytes EE F0 give 0xFEE = 4078 and length 3: the first three bytes this block produced.
        const size_t from = lo | (hi & 0xF0) << 4;
        const size_t length = (hi & 0x0F) + kMinMatch;
        if (length > limit - produced) return false;
        for (size_t k = 0; k < length; ++k) {
          // Must go byte by byte, because a reference may overlap its own output. After one
          // literal A in slot 4078, a reference to 4078 of length 5 reads back what it has just
          // written and gives five more.
          const uint8_t b = window[(from + k) % kWindow];
          out[produced++] = b;
          window[w] = b;
          w = (w + 1) % kWindow;
        }
      }
    }
  }
  return produced == limit;
}

namespace {

// A claim no packed size can hold is refused before anything is allocated or inflated.
bool claim_possible(const Entry& e) {
  if (e.method == Method::Deflated) return e.unpacked <= uint64_t(e.packed) * kMaxInflateRatio + 64;
  if (e.method == Method::Lzss) return e.unpacked <= uint64_t(e.packed) * kMaxLzssRatio;
  return true;
}

// Some archives mark stored members as deflated; their bytes are then no zlib stream.
bool stored_bytes(const Entry& e, ByteView in) {
  return e.method == Method::Stored ||
         (e.method == Method::Deflated && e.packed == e.unpacked && e.packed >= 2 &&
          ((in.u8(0) & 0x0F) != Z_DEFLATED || in.u16be(0) % 31 != 0));
}

}  // namespace

UnpackError unpack_to(ByteView archive, const Entry& e, const std::function<bool(const uint8_t*, size_t)>& put) {
  if (!claim_possible(e)) return UnpackError::Size;
  if (!archive.has(e.offset, e.packed)) return UnpackError::Read;
  const ByteView in = archive.sub(e.offset, e.packed);
  constexpr size_t kPiece = size_t(1) << 20;
  if (stored_bytes(e, in)) {
    for (size_t at = 0; at < e.unpacked; at += kPiece)
      if (!put(in.data() + at, std::min<size_t>(kPiece, e.unpacked - at))) return UnpackError::Write;
    return UnpackError::None;
  }
  if (e.method == Method::Lzss) {
    // DAT1 members are small and their claim is bounded by the packed size: whole in memory.
    Unpacked bytes;
    if (const UnpackError rc = unpack(archive, e, bytes); rc != UnpackError::None) return rc;
    return bytes.size == 0 || put(bytes.data.get(), bytes.size) ? UnpackError::None : UnpackError::Write;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return UnpackError::NoMemory;
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPiece]);
  if (!piece) {
    inflateEnd(&z);
    return UnpackError::NoMemory;
  }
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  UnpackError result = UnpackError::Corrupt;
  uint64_t produced = 0;
  for (;;) {
    z.next_out = piece.get();
    z.avail_out = uInt(kPiece);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = kPiece - z.avail_out;
    // More than the entry claims is a lie, found out as soon as it is told.
    if (produced + got > e.unpacked) break;
    produced += got;
    if (got && !put(piece.get(), got)) {
      result = UnpackError::Write;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (produced == e.unpacked) result = UnpackError::None;
      break;
    }
    if (rc != Z_OK) break;  // a broken stream, or one cut short (no progress)
  }
  inflateEnd(&z);
  return result;
}

UnpackError unpack(ByteView archive, const Entry& e, Unpacked& out) {
  out = {};
  if (!claim_possible(e)) return UnpackError::Size;
  if (!archive.has(e.offset, e.packed)) return UnpackError::Read;
  const ByteView in = archive.sub(e.offset, e.packed);
  out.data.reset(new (std::nothrow) uint8_t[e.unpacked ? e.unpacked : 1]);
  if (!out.data) return UnpackError::NoMemory;
  out.size = e.unpacked;
  const bool stored = stored_bytes(e, in);
  if (stored) {
    std::copy_n(in.data(), e.unpacked, out.data.get());
    return UnpackError::None;
  }
  const bool ok = e.method == Method::Deflated ? inflate_exact(in, out.data.get(), out.size)
                                               : lzss_exact(in, out.data.get(), out.size);
  if (!ok) {
    out = {};
    return UnpackError::Corrupt;
  }
  return UnpackError::None;
}

}  // namespace kestel::falldat
