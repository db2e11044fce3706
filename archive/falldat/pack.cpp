// Writing DAT2 archives: the module's side of WriteArchive and Delete.
#include <zlib.h>

#include <algorithm>
#include <new>
#include <numeric>

#include "archive/new_members.h"
#include "dat.h"
#include "dat_layout.h"
#include "files/save.h"
#include "plugin_api/kestel_archive_write.h"

namespace kestel::falldat {
namespace {

// One member as the new archive will hold it. data views either the open archive's bytes, taken
// over as they are, or own, so own must not change once data is set. The vector of these is sized
// once, before any view is taken.
struct Laid {
  std::string name;        // as stored
  uint8_t method = dat2::kStored;
  uint32_t unpacked = 0, packed_field = 0, offset = 0;
  ByteView data;           // the bytes stored for it
  std::vector<uint8_t> own;  // a new member's bytes, deflated or read from its file
  int64_t order = 0;       // where its data goes: a kept member's old offset, else after them
};

// Low byte first on any host: 0x01020304 is appended as 04 03 02 01.
void u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

WriteResult failed(int32_t code, std::string text) { return {code, std::move(text)}; }

// Printable bytes only, as the reader takes them; '/' becomes the format's '\\'.
bool dat_name(const char* given, std::string& out, WriteResult& why) {
  out = given ? given : "";
  // The comma expression stores the failure in why and yields false. A null name was turned into
  // an empty one, so both end here.
  if (out.empty()) return why = failed(ARC_WRITE_BAD_NAME, "a member has no name"), false;
  if (out.size() > kMaxName) return why = failed(ARC_WRITE_NAME_TOO_LONG, out + ": longer than 259 bytes"), false;
  for (char& c : out) {
    if (c == '/') c = '\\';
    // The cast matters where char is signed: 0xE9 would compare as -23 and be refused as a control
    // character.
    if (uint8_t(c) < 0x20 || c == 0x7F) return why = failed(ARC_WRITE_BAD_NAME, out + ": holds a control character"), false;
  }
  return true;
}

}  // namespace

// Works in three passes: gather the bytes of each member, give each an offset, then build the
// directory that follows the data. The directory keeps the caller's order, while the data may lie
// in another. A count of 0 is accepted and gives a 12-byte archive.
WriteResult write_dat2_archive(const std::string& path, const ArcNewMember* members, int32_t count, const Directory* from,
                               ByteView archive, std::vector<uint8_t>* written) {
  if (count < 0 || (count > 0 && !members)) return failed(ARC_WRITE_ARGUMENT, "no members");
  std::vector<Laid> laid;
  try {
    laid.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const ArcNewMember& m = members[i];
      Laid& l = laid[size_t(i)];
      if (m.Source == ARC_FROM_ARCHIVE) {
        // The sign of Index is tested before the cast to size_t, which would turn -1 into a huge
        // index.
        if (!from || from->generation != Generation::Dat2 || m.Index < 0 || size_t(m.Index) >= from->entries.size())
          return failed(ARC_WRITE_ARGUMENT, "a kept member is not one of the open Fallout 2 DAT");
        const Entry& e = from->entries[size_t(m.Index)];
        WriteResult why;
        // A given name renames the kept member. The temporary string lives until the end of the
        // full expression, and dat_name has copied it by then.
        if (!dat_name(m.Name ? m.Name : std::string(from->name(e)).c_str(), l.name, why)) return why;
        if (!archive.has(e.offset, e.packed)) return failed(ARC_WRITE_SOURCE, l.name + ": its data lies outside the archive");
        l.method = e.method_byte;
        l.unpacked = e.unpacked;
        l.packed_field = e.packed_field;
        l.data = archive.sub(e.offset, e.packed);
        l.order = e.offset;
        archive::write_progress().tell(size_t(i) + 1, size_t(count));
        continue;
      }
      WriteResult why;
      if (!dat_name(m.Name, l.name, why)) return why;
      std::vector<uint8_t> storage;
      ByteView bytes;
      if (archive::WriteFailure f = archive::source_bytes(m, storage, bytes)) return failed(f.code, f.text);
      l.unpacked = uint32_t(bytes.size());
      // Sorts after every kept offset; the stable sort then leaves new members in the caller's
      // order.
      l.order = INT64_MAX;
      // Deflated where that makes it smaller; the game reads stored members as they are.
      uLongf n = compressBound(uLong(bytes.size()));
      // compressBound is zlib's worst case, so compress2 cannot run out of room. own is cut to the
      // real length afterwards.
      l.own.resize(n);
      if (bytes.size() > 0 && compress2(l.own.data(), &n, bytes.data(), uLong(bytes.size()), Z_BEST_COMPRESSION) == Z_OK &&
          n < bytes.size()) {
        l.own.resize(n);
        l.method = dat2::kDeflated;
      } else if (storage.empty()) {
        // storage is empty for bytes from the caller, or for an empty file, so a copy is made.
        // assign also drops what the failed or useless deflate left in own.
        l.own.assign(bytes.data(), bytes.data() + bytes.size());
        l.method = dat2::kStored;
      } else {
        l.own = std::move(storage);
        l.method = dat2::kStored;
      }
      // Taken only now, because the resize, assign or move above can change the buffer it points
      // to.
      l.data = ByteView(l.own.data(), l.own.size());
      l.packed_field = uint32_t(l.own.size());
      archive::write_progress().tell(size_t(i) + 1, size_t(count));
    }
  } catch (const std::bad_alloc&) {
    return failed(ARC_WRITE_NO_MEMORY, "no memory for the members");
  }

  // The data: kept members in the order they lay in, then the new ones in order.
  std::vector<size_t> order(laid.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Sorts indexes, not laid itself. Kept members with old offsets 500 and 0 followed by a new one
  // give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return laid[a].order < laid[b].order; });
  uint64_t at = 0;
  std::vector<SavePiece> pieces;
  pieces.reserve(laid.size() + 1);
  for (size_t i : order) {
    // The cast loses nothing, since the check below has already held for the sum of the members
    // before this one. Gaps between kept members in the old archive are closed here.
    laid[i].offset = uint32_t(at);
    at += laid[i].data.size();
    if (at > UINT32_MAX) return failed(ARC_WRITE_TOO_BIG, "the members hold more than a DAT's 4 GB");
    if (!laid[i].data.empty()) pieces.push_back({laid[i].data.data(), laid[i].data.size()});
  }
  std::vector<uint8_t> dir;
  try {
    u32(dir, uint32_t(laid.size()));
    for (const Laid& l : laid) {
      u32(dir, uint32_t(l.name.size()));
      dir.insert(dir.end(), l.name.begin(), l.name.end());
      dir.push_back(l.method);
      u32(dir, l.unpacked);
      u32(dir, l.packed_field);
      u32(dir, l.offset);
    }
    const uint64_t total = at + dir.size() + 8;
    if (total > UINT32_MAX) return failed(ARC_WRITE_TOO_BIG, "the archive would be larger than a DAT's 4 GB");
    // The argument is taken before the append, so it counts the directory with its member count
    // but not these last two words. One member A.TXT with 10 stored bytes gives 4 + 22 = 26, and a
    // total of 10 + 26 + 8 = 44.
    u32(dir, uint32_t(dir.size()));
    u32(dir, uint32_t(total));
  } catch (const std::bad_alloc&) {
    return failed(ARC_WRITE_NO_MEMORY, "no memory for the directory");
  }
  pieces.push_back({dir.data(), dir.size()});
  if (written) {
    try {
      written->clear();
      for (const SavePiece& p : pieces)
        written->insert(written->end(), static_cast<const uint8_t*>(p.data), static_cast<const uint8_t*>(p.data) + p.size);
    } catch (const std::bad_alloc&) {
      return failed(ARC_WRITE_NO_MEMORY, "no memory for the archive");
    }
  }
  // Pieces of kept members point into archive, so that view must stay readable until this returns.
  // written is already filled and stays so if the save fails.
  const ReplaceError e = replace_file(path, pieces);
  if (e != ReplaceError::None) return failed(ARC_WRITE_SAVE, path + ": " + replace_error_text(e));
  return {};
}

}  // namespace kestel::falldat
