#include "files/save.h"

#include <new>
#include <vector>

#include "files/scratch_name.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kestel {
namespace {

constexpr int kMaxLinkHops = 40;  // as the system's own limit on links in a path
constexpr char kSavePrefix[] = ".kestel-save-";

// The folder part and the name of a path ("." for a bare name, the root for "/name").
void split(const std::string& path, std::string& folder, std::string& name) {
  size_t cut = path.size();
  while (cut > 0 && !is_path_separator(path[cut - 1])) --cut;
  name = path.substr(cut);
  folder = cut == 0 ? "." : cut == 1 ? path.substr(0, 1) : path.substr(0, cut - 1);
}

size_t total_of(const std::vector<SavePiece>& pieces) {
  size_t total = 0;
  for (const SavePiece& p : pieces) total += p.size;
  return total;
}

// Small pieces are gathered into one buffer and written together, large ones as they lie: a
// system call per piece of a few bytes would cost more than the bytes.
bool write_pieces(File& f, const std::vector<SavePiece>& pieces) {
  if (pieces.size() == 1) return pieces[0].size == 0 || f.write_all(pieces[0].data, pieces[0].size);
  constexpr size_t kGather = 256 * 1024;
  std::vector<uint8_t> gathered;
  auto flush = [&] {
    const bool ok = gathered.empty() || f.write_all(gathered.data(), gathered.size());
    gathered.clear();
    return ok;
  };
  for (const SavePiece& p : pieces) {
    if (p.size >= kGather / 4) {
      if (!flush() || !f.write_all(p.data, p.size)) return false;
      continue;
    }
    if (gathered.size() + p.size > kGather && !flush()) return false;
    if (gathered.capacity() < kGather) gathered.reserve(kGather);
    const uint8_t* from = static_cast<const uint8_t*>(p.data);
    gathered.insert(gathered.end(), from, from + p.size);
  }
  return flush();
}

// The folder cannot take a scratch file: the target is rewritten through its own name, with
// its old bytes kept to put back if the new ones do not all go in.
ReplaceError rewrite_in_place(const os::Folder& dir, const std::string& name, const os::Entry& old,
                              const std::vector<SavePiece>& pieces, Durability durability) {
  const size_t size = total_of(pieces);
  File f = os::open_at(dir, name);
  const os::Entry now = os::entry_of(f);
  if (!f || now.kind != os::Kind::File || now.volume != old.volume || now.index != old.index)
    return ReplaceError::Create;
  std::vector<uint8_t> before;
  try {
    before.resize(size_t(now.size));
  } catch (const std::bad_alloc&) {
    return ReplaceError::Create;
  }
  if (f.read(before.data(), before.size()) != int64_t(before.size())) return ReplaceError::Create;
  if (f.seek(0) && write_pieces(f, pieces) && f.truncate(int64_t(size)) &&
      (durability == Durability::Unsynced || f.sync()))
    return f.close() ? ReplaceError::None : ReplaceError::Write;
  if (f.seek(0)) f.write_all(before.data(), before.size());
  if (f.truncate(int64_t(before.size()))) f.sync();
  return ReplaceError::Write;
}

// A new file under a fresh scratch name in dir (in scratch); not open, scratch empty, when none
// can be made.
File create_scratch(const os::Folder& dir, const os::Entry* like, std::string& scratch) {
  for (int tries = 0; tries < 100; ++tries) {
    bool exists = false;
    scratch = scratch_name(kSavePrefix);
    File f = os::create_at(dir, scratch, exists, like);
    if (f) return f;
    if (!exists) break;
  }
  scratch.clear();
  return File();
}

// Writes the whole file under a fresh scratch name in dir and leaves it there, closed; the
// scratch name in scratch. Falls back to a named scratch file when the system cannot name an
// unnamed one (or makes none).
ReplaceError write_scratch(const os::Folder& dir, const os::Entry* like, const std::vector<SavePiece>& pieces,
                           Durability durability, std::string& scratch, bool& cannot_write_folder) {
  cannot_write_folder = false;
  File f = os::create_unnamed_at(dir);
  const bool unnamed = f.is_open();
  if (!unnamed && os::is_permission_error(os::last_error())) {
    cannot_write_folder = true;
    return ReplaceError::Create;
  }
  scratch.clear();
  if (!f) f = create_scratch(dir, like, scratch);
  if (!f) {
    cannot_write_folder = os::is_permission_error(os::last_error());
    return ReplaceError::Create;
  }
  auto drop = [&] {
    f.close();
    if (!scratch.empty()) os::remove_at(dir, scratch);
    scratch.clear();
    return ReplaceError::Write;
  };
  if (unnamed && like) os::copy_mode(f, *like);
  if (!write_pieces(f, pieces) || (durability == Durability::Synced && !f.sync())) return drop();
  if (unnamed) {
    // The whole file gets a name only now, so a killed save leaves nothing behind; the link
    // never follows nor replaces what is at the new name.
    for (int tries = 0; tries < 100; ++tries) {
      bool exists = false, unsupported = false;
      scratch = scratch_name(kSavePrefix);
      if (os::link_at(f, dir, scratch, exists, unsupported)) break;
      scratch.clear();
      if (unsupported) {
        // Without /proc: written again under a named scratch file.
        f.close();
        f = create_scratch(dir, like, scratch);
        if (!f) return ReplaceError::Create;
        if (!write_pieces(f, pieces) || (durability == Durability::Synced && !f.sync())) return drop();
        break;
      }
      if (!exists) return drop();
    }
    if (scratch.empty()) return drop();
  }
  if (!f.close()) return drop();
  return ReplaceError::None;
}

ReplaceError replace_in(const os::Folder& dir, const std::string& name, const os::Entry* old,
                        const std::vector<SavePiece>& pieces, Durability durability) {
  std::string scratch;
  bool cannot_write_folder = false;
  const ReplaceError e = write_scratch(dir, old, pieces, durability, scratch, cannot_write_folder);
  if (e == ReplaceError::Create && cannot_write_folder && old)
    return rewrite_in_place(dir, name, *old, pieces, durability);
  if (e != ReplaceError::None) return e;
  bool exists = false;
  if (os::rename_at(dir, scratch, name, true, durability == Durability::Synced, exists)) return ReplaceError::None;
  os::remove_at(dir, scratch);
  return ReplaceError::Write;
}

}  // namespace

bool write_file_replacing(const std::string& path, const void* data, size_t size, Durability durability) {
  return replace_file(path, data, size, durability) == ReplaceError::None;
}

ReplaceError replace_file(const std::string& path, const void* data, size_t size, Durability durability) {
  return replace_file(path, std::vector<SavePiece>{{data, size}}, durability);
}

ReplaceError replace_file(const std::string& path, const std::vector<SavePiece>& pieces, Durability durability) {
  std::string target = path;
  bool through_link = false;
  for (int hops = 0;; ++hops) {
    std::string folder, name;
    split(target, folder, name);
    if (name.empty() || name == "." || name == "..") return ReplaceError::NotRegular;
    const os::Folder dir = os::open_folder(folder);
    if (!dir) return ReplaceError::Create;
    os::Entry e = os::entry_at(dir, name);
    if (e.kind == os::Kind::Link) {
      std::string to;
      if (!os::read_link_at(dir, name, to)) {
        // Where links are not read, the file functions follow them: what it leads to is saved
        // as the target itself, and the link becomes the file.
        e = os::entry_at(dir, name, true);
        if (e.kind != os::Kind::File) return ReplaceError::NotRegular;
      } else {
        if (hops >= kMaxLinkHops) return ReplaceError::NotRegular;
        // The file the link points to is saved, so the link keeps working.
        size_t cut = target.size();
        while (cut > 0 && !is_path_separator(target[cut - 1])) --cut;
        target = is_path_separator(to[0]) || cut == 0 ? to : target.substr(0, cut) + to;
        through_link = true;
        continue;
      }
    }
    if (e.kind == os::Kind::Missing) {
      // A link to nothing is refused: following it could make a file anywhere.
      if (through_link) return ReplaceError::NotRegular;
      return replace_in(dir, name, nullptr, pieces, durability);
    }
    if (e.kind == os::Kind::File) return replace_in(dir, name, &e, pieces, durability);
    return ReplaceError::NotRegular;
  }
}

const char* replace_error_text(ReplaceError error) {
  switch (error) {
    case ReplaceError::None: return "";
    case ReplaceError::Create: return "cannot be created";
    case ReplaceError::Write: return "cannot be written";
    case ReplaceError::NotRegular: return "is not a regular file (a folder, device, FIFO or link to nothing); not replaced";
  }
  return "";
}

bool write_new_file(const std::string& path, const void* data, size_t size, Durability durability) {
  std::string folder, name;
  split(path, folder, name);
  if (name.empty() || name == "." || name == "..") return false;
  const os::Folder dir = os::open_folder(folder);
  if (!dir || os::entry_at(dir, name).kind != os::Kind::Missing) return false;
  File f = os::create_unnamed_at(dir);
  if (f) {
    if (!f.write_all(data, size) || (durability == Durability::Synced && !f.sync())) return false;
    bool exists = false, unsupported = false;
    if (os::link_at(f, dir, name, exists, unsupported)) return f.close();
    if (!unsupported) return false;
    f.close();
  }
  // A move that may not replace anything fails when the name was taken meanwhile, and names
  // the whole file at once.
  std::string scratch;
  bool cannot_write_folder = false;
  if (write_scratch(dir, nullptr, {{data, size}}, durability, scratch, cannot_write_folder) != ReplaceError::None)
    return false;
  bool exists = false;
  if (os::rename_at(dir, scratch, name, false, durability == Durability::Synced, exists)) return true;
  os::remove_at(dir, scratch);
  return false;
}

}  // namespace kestel
