/*
 * Keeps a list of loaded archive modules and answers questions about a file by asking them in load
 * order. load fills modules_ and the const methods only read it, so with nothing loaded they
 * return false or an empty list. visit, visit_module and recognises go through list_archive and
 * stop at the first module that succeeds, while reports and writable_formats collect from the
 * whole list. A visitor gets members' bytes as views into the caller's mapping or unpacked through
 * extract_member.
 */
#include "host/archive/modules.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/archive/members.h"
#include "platform/file.h"
#include "platform/library.h"

namespace kestel::archive {

std::vector<std::string> modules_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const char* name : kModuleNames) {
    const std::string path = dir + name + library_suffix();
    if (file_exists(path)) out.push_back(path);
  }
  return out;
}

std::vector<ArchiveModules::Unloaded> ArchiveModules::load(const std::vector<std::string>& paths) {
  std::vector<Unloaded> unloaded;
  for (const std::string& path : paths) {
    std::string why;
    // Each module has its own heap block, so a pointer into a Loaded stays good when modules_
    // grows.
    auto m = std::make_unique<Loaded>(Loaded{path, ArchiveModule::load(path, &why)});
    if (!m->module.loaded()) {
      unloaded.push_back({path, "archive module does not load: " + why});
      continue;
    }
    modules_.push_back(std::move(m));
  }
  return unloaded;
}

std::vector<std::string> ArchiveModules::paths() const {
  std::vector<std::string> out;
  for (const auto& m : modules_) out.push_back(m->path);
  return out;
}

bool extract_member(const ModuleEntries& module, const std::string& member_name,
                    std::vector<uint8_t>& out, std::string& error, int64_t limit) {
  out.clear();
  // ExtractTo is preferred when a module has both entries, since it needs no scratch file.
  // sink.over separates a member stopped by the limit from a failure of the module's own.
  if (module.extract_to) {
    MemorySink sink{out, limit};
    const int32_t rc = module.extract_to(member_name.c_str(), keep_in_memory, &sink);
    if (rc == 0) return true;
    out.clear();
    // clear alone keeps the capacity, which can be large after a member that ran up to the limit.
    out.shrink_to_fit();
    error = sink.over ? "it unpacks to more than " + std::to_string(limit) + " bytes"
                      : "the archive module cannot unpack it (code " + std::to_string(rc) + ")";
    return false;
  }
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so from then on dir holds
  // the real folder name.
  std::string dir = std::string(base && *base ? base : "/tmp") + "/kestel-convert-XXXXXX";
  if (!mkdtemp(dir.data())) {
    error = "no scratch folder for unpacking it";
    return false;
  }
  const std::string file = dir + "/member";
  const int32_t rc = module.extract(file.c_str(), member_name.c_str());
  // The result is kept instead of returned at once, so that both removals run on failure too. The
  // file goes first because rmdir takes only an empty folder.
  const bool read = rc == 0 && read_file(file, out);
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
  if (rc != 0)
    error = "the archive module cannot unpack it (code " + std::to_string(rc) + ")";
  else if (!read)
    error = "its unpacked bytes cannot be read back";
  return rc == 0 && read;
}

bool ArchiveModules::visit(
    const std::string& path, ByteView mapping,
    const std::function<void(const ArchiveListing&, const MemberReader&)>& visit, int64_t unpack_limit) const {
  for (const auto& m : modules_) {
    // A fresh listing for each module, so nothing a failed attempt left in it reaches the next.
    ArchiveListing listing;
    const ModuleEntries& entries = m->module.entries();
    const bool found = list_archive(m->module, path, mapping, listing, [&](const ArchiveListing& l) {
      // A module with Extract stores members its own way (compressed, say): its listing's
      // positions need not be the bytes, so every member comes through Extract.
      const MemberReader read = [&](const ArchiveMember& member, MemberBytes& bytes, std::string& error) {
        if (!entries.extract && !entries.extract_to) {
          if (!member.inside) {
            error = "its data lies outside the archive";
            return false;
          }
          bytes = {nullptr, mapping.sub(size_t(member.position), member.length)};
          return true;
        }
        // Over the limit is not an error: the reader returns true with an empty view, so callers
        // check too_large before using the bytes. A length equal to the limit is still unpacked.
        if (member.length > unpack_limit) {
          bytes = {nullptr, {}, true};
          return true;
        }
        auto unpacked = std::make_shared<std::vector<uint8_t>>();
        if (!extract_member(entries, member.name, *unpacked, error, unpack_limit)) return false;
        // The view points into the vector, so whoever keeps the view must keep unpacked as well.
        bytes = {unpacked, ByteView(unpacked->data(), unpacked->size())};
        return true;
      };
      visit(l, read);
    });
    if (found) return true;
  }
  return false;
}

std::vector<ArchiveModules::Report> ArchiveModules::reports(int32_t kind, const std::string& path) const {
  std::vector<Report> out;
  for (const auto& m : modules_) {
    Report r;
    if (module_report(m->module.entries(), kind, path, r.text, r.findings)) out.push_back(std::move(r));
  }
  return out;
}

bool ArchiveModules::visit_module(
    const std::string& path, ByteView mapping,
    const std::function<void(const ModuleEntries&, const ArchiveListing&)>& visit) const {
  for (const auto& m : modules_) {
    ArchiveListing listing;
    const ModuleEntries& entries = m->module.entries();
    if (list_archive(m->module, path, mapping, listing, [&](const ArchiveListing& l) { visit(entries, l); }))
      return true;
  }
  return false;
}

std::vector<ArchiveModules::WritableFormat> ArchiveModules::writable_formats() const {
  // Modules number their formats from 0 without saying how many there are; this many gaps end
  // the search.
  constexpr int32_t kGaps = 64;
  std::vector<WritableFormat> out;
  for (const auto& m : modules_) {
    const ModuleEntries& e = m->module.entries();
    if (!e.can_write_format || !e.get_format_name) continue;
    // missing counts gaps in a row. With names at 0 and 3 only, 1 and 2 are two gaps, 3 resets the
    // count, and the search ends after 67.
    for (int32_t i = 0, missing = 0; missing < kGaps; ++i) {
      char name[64] = {}, extension[260] = {};
      if (!e.get_format_name(i, name, extension)) {
        ++missing;
        continue;
      }
      missing = 0;
      // A named format that cannot be written is left out of the result but has already reset the
      // gap count.
      if (e.can_write_format(i, nullptr, 0) != 1) continue;
      // strnlen stops at the array's end, so a name that fills its array without a terminating
      // zero is still read within bounds.
      out.push_back({&e, m->path, i, std::string(name, strnlen(name, sizeof name)),
                     std::string(extension, strnlen(extension, sizeof extension))});
    }
  }
  return out;
}

bool ArchiveModules::recognises(const std::string& path, ByteView mapping) const {
  for (const auto& m : modules_) {
    ArchiveListing listing;
    if (list_archive(m->module, path, mapping, listing)) return true;
  }
  return false;
}

bool ArchiveModules::claims(const std::string& path, ByteView bytes) const {
  // The entry takes a 32-bit size; larger bytes are offered as far as that reaches.
  const int32_t size = bytes.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(bytes.size());
  for (const auto& m : modules_) {
    const IsArchiveProc is_archive = m->module.entries().is_archive;
    // Empty bytes match nothing, and a module without the entry is passed over.
    if (!bytes.empty() && is_archive && is_archive(path.c_str(), bytes.data(), size)) return true;
  }
  return false;
}

}  // namespace kestel::archive
