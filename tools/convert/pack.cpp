/*
 * Builds the member list of a new or edited archive and hands it to an archive module to write.
 * pack_archive takes members from a manifest and then from files and folders, and picks the module
 * by format name or by extension. The three edits share edit_archive, which opens the existing
 * archive, checks that its format can be written, and lets a callback turn the listing into the
 * new member list. Both ways end in write_through, which holds the overwrite check and the success
 * message. A failure before that point is reported and nothing is written.
 */
#include "tools/convert/pack.h"

#include <algorithm>
#include <functional>
#include <set>

#include "host/archive/members.h"
#include "host/archive/writing.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "tools/convert/manifest.h"
#include "tools/convert/workers.h"

namespace kestel::convert {
namespace {

using archive::NewMember;

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Looks for the dot in the file name alone, so one in a folder's name does not count.
// "maps/a.b.WAD" gives "wad"; a name without a dot gives an empty string.
std::string extension_of(const std::string& path) {
  const std::string name = file_name_of(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

// The files given, folders walked in name order with their paths below the folder as names;
// names converted to the archive host's code page.
bool gather_files(const std::vector<std::string>& inputs, std::vector<NewMember>& out, const Report& reporter) {
  // Members are appended to out, never cleared from it: callers put manifest or kept members there
  // first. A bad input sets ok to false but the rest are still gathered, so one run reports all
  // the names and paths that fail.
  const std::string codepage = archive::oem_codepage_from_environment();
  bool ok = true;
  auto add = [&](const std::string& path, const std::string& name) {
    const std::optional<std::string> oem = archive::utf8_to_oem(name, codepage);
    if (!oem) {
      reporter.failed({path, "the name " + name + " has a character the archive's code page (" + codepage +
                                 ") cannot hold"});
      ok = false;
      return;
    }
    NewMember m;
    m.name = *oem;
    m.path = path;
    out.push_back(std::move(m));
  };
  std::function<void(const std::string&, const std::string&, int)> walk = [&](const std::string& dir,
                                                                             const std::string& prefix, int depth) {
    std::vector<DirEntry> entries;
    if (!list_directory(dir, entries)) {
      reporter.failed({dir, "folder cannot be read"});
      ok = false;
      return;
    }
    // Fixes the member order by name, independent of the order in which the directory is listed.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      const std::string path = path_join(dir, e.name);
      if (!e.is_directory) {
        add(path, prefix + e.name);
      } else if (depth < 64) {
        // The prefix collects the folders below the input, not the input itself: walking "data"
        // with data/sub/a.txt in it names the member "sub/a.txt".
        walk(path, prefix + e.name + "/", depth + 1);
      }
    }
  };
  for (const std::string& input : inputs) {
    if (is_directory(input))
      walk(input, "", 0);
    else if (file_exists(input))
      add(input, file_name_of(input));
    else {
      reporter.failed({input, "no such file or folder"});
      ok = false;
    }
  }
  return ok;
}

// The one overwrite rule, and the module's word when the write fails.
int write_through(const archive::ModuleEntries& module, int32_t format, const std::string& format_name,
                  const std::string& out, bool force, bool quiet, const std::vector<NewMember>& members,
                  const Report& reporter) {
  // Tested before the module is called, so a refused overwrite leaves the existing file untouched.
  if (!force && output_exists(out)) {
    reporter.failed({out, exists_text(out)});
    return kExitFailed;
  }
  // Progress of a long write, on a terminal only, as export and extract show theirs.
  ProgressBar bar(quiet ? 0 : members.size(), "members of " + archive::printable(file_name_of(out)));
  const archive::WriteOutcome outcome =
      archive::write_archive(module, format, out, members, [&](size_t done, size_t) { bar.update(done); });
  // The bar is ended before either the failure or the success message is printed.
  bar.finish();
  if (!outcome.ok()) {
    reporter.failed({out, outcome.message});
    return kExitFailed;
  }
  if (!quiet)
    reporter.note("Wrote " + archive::printable(out) + " (" + std::to_string(members.size()) + " members, " +
                  format_name + ")\n");
  return kExitOk;
}

// The archive open in the module that recognises it, for an edit that keeps its members.
int edit_archive(Host& host, const EditRequest& request, const Report& reporter,
                 const std::function<bool(const archive::ArchiveListing&, std::vector<NewMember>&)>& edit) {
  // The mapping is held until the function returns, so it outlives the visit below and the write
  // made inside it.
  MapError map_error = MapError::None;
  const MappedFile mapping = MappedFile::map(request.archive, &map_error);
  if (!mapping) {
    reporter.failed({request.archive, file_exists(request.archive) ? "cannot be read" : "no such file"});
    return kExitFailed;
  }
  // Stays at failure unless write_through sets it, so the early returns in the callback need only
  // report their reason.
  int code = kExitFailed;
  const bool found = host.archives.visit_module(
      request.archive, mapping.view(), [&](const archive::ModuleEntries& module, const archive::ArchiveListing& listing) {
        // Starts empty, so that a module which gives no reason adds nothing to the message.
        char why[256] = "";
        // The entry is optional and may be null; a module without it counts as unable to write.
        // Only an answer of exactly 1 allows the edit. The test comes before the edit callback, so
        // no input files are gathered for a format that cannot be written.
        if (!module.can_write_format || module.can_write_format(listing.format_index, why, sizeof why) != 1) {
          reporter.failed({request.archive, (listing.format.empty() ? std::string("its format") : listing.format) +
                                                " cannot be written" + (why[0] ? std::string(": ") + why : "")});
          return;
        }
        // A cut listing lacks the members after the cut, and an archive rewritten from it would
        // lose them.
        if (listing.cut) {
          reporter.failed({request.archive, "the member list cannot be read past member " +
                                                std::to_string(listing.members.size())});
          return;
        }
        std::vector<NewMember> members;
        // The callback reports its own failure, so false ends the edit without another message.
        if (!edit(listing, members)) return;
        code = write_through(module, listing.format_index, listing.format, request.out, request.force, request.quiet,
                             members, reporter);
      });
  if (!found) reporter.failed({request.archive, "no archive of the modules' formats"});
  return code;
}

// One entry for each listed member, in order, with kept holding its index in the listing and its
// stored name retained. replace_member relies on position i being member i, and delete_members
// reads kept to tell which entries to leave out.
std::vector<NewMember> kept_members(const archive::ArchiveListing& listing) {
  std::vector<NewMember> out(listing.members.size());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].kept = int32_t(i);
    out[i].keep_name = true;
  }
  return out;
}

// The one member a name given on the command line means.
bool one_member(const archive::ArchiveListing& listing, const std::string& archive, const std::string& given,
                size_t& index, const Report& reporter) {
  const std::vector<size_t> found = archive::members_named(listing.members, given);
  if (found.size() == 1) {
    index = found[0];
    return true;
  }
  // With three members named THINGS, the message offers THINGS#1 to THINGS#3. The index is set
  // only on a single match.
  if (found.empty())
    reporter.failed({archive + ":" + given, "no such member"});
  else
    reporter.failed({archive + ":" + given, std::to_string(found.size()) + " members bear this name; say which with " +
                                                given + "#1 to " + given + "#" + std::to_string(found.size())});
  return false;
}

}  // namespace

int pack_archive(Host& host, const PackRequest& request, const Report& reporter) {
  std::vector<NewMember> members;
  // The format is settled in this order: the request's name, then the manifest's, then the
  // extension of the output file.
  std::string format = request.format;
  if (!request.manifest.empty()) {
    std::vector<uint8_t> bytes;
    if (!read_file(request.manifest, bytes)) {
      reporter.failed({request.manifest, "cannot be read"});
      return kExitFailed;
    }
    Manifest manifest;
    std::string why;
    if (!parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), manifest, why)) {
      reporter.failed({request.manifest, why});
      return kExitFailed;
    }
    if (format.empty()) format = manifest.format;
    const std::string base = directory_of(request.manifest);
    for (ManifestMember& m : manifest.members) {
      NewMember n;
      // Taken without conversion, since a manifest already holds the name's archive bytes; names
      // from gather_files are UTF-8 and are converted there.
      n.name = std::move(m.name);
      // Plain concatenation: base must be empty or end in its separator.
      n.path = base + m.path;
      members.push_back(std::move(n));
    }
  }
  // Files given on the command line follow the manifest's members in the archive.
  if (!gather_files(request.inputs, members, reporter)) return kExitFailed;

  const std::vector<ArchiveModules::WritableFormat> formats = host.archives.writable_formats();
  // Points into formats, which must stay unchanged until the write is done.
  const ArchiveModules::WritableFormat* chosen = nullptr;
  const std::string extension = extension_of(request.out);
  for (const ArchiveModules::WritableFormat& f : formats) {
    if (!format.empty()) {
      // A format name is matched in full, ignoring ASCII case, and the first match ends the
      // search. The extension plays no part then.
      if (lower(f.name) != lower(format)) continue;
      chosen = &f;
      break;
    }
    // By the extension, a module made for its formats wins over the table-driven one, which
    // is tried first for reading: the later module that writes the extension, its first such
    // format (a .dat is a Fallout 2 DAT, not one of the descriptions' other .dat formats).
    if (extension.empty() || lower(f.extension) != extension) continue;
    // If module A lists two .dat formats and module B after it two more, chosen goes to A's first,
    // stays there for A's second, moves to B's first and stays there.
    if (!chosen || chosen->module != f.module) chosen = &f;
  }
  if (!chosen) {
    std::string known;
    for (const ArchiveModules::WritableFormat& f : formats)
      known += (known.empty() ? "" : ", ") + f.name + " (." + f.extension + ")";
    reporter.failed({request.out, (format.empty() ? "no archive module writes ." + extension + " archives"
                                                  : "no archive module writes the format " + format) +
                                      "; the formats written are " + (known.empty() ? "none" : known)});
    return kExitFailed;
  }
  return write_through(*chosen->module, chosen->index, chosen->name, request.out, request.force, request.quiet,
                       members, reporter);
}

// New files go after the kept members. Names are not compared here, so a file named like an
// existing member is added beside it and does not take its place.
int add_members(Host& host, const EditRequest& request, const Report& reporter) {
  return edit_archive(host, request, reporter, [&](const archive::ArchiveListing& listing, std::vector<NewMember>& out) {
    out = kept_members(listing);
    return gather_files(request.files, out, reporter);
  });
}

// Reads the first entry of request.members and of request.files, so the caller must supply both.
int replace_member(Host& host, const EditRequest& request, const Report& reporter) {
  return edit_archive(host, request, reporter, [&](const archive::ArchiveListing& listing, std::vector<NewMember>& out) {
    size_t index = 0;
    if (!one_member(listing, request.archive, request.members[0], index, reporter)) return false;
    if (!file_exists(request.files[0]) || is_directory(request.files[0])) {
      reporter.failed({request.files[0], "no such file"});
      return false;
    }
    out = kept_members(listing);
    // A fresh entry drops the reference to the old member, so the contents come from the file. The
    // position and the stored name stay the same, whatever the new file is called.
    out[index] = NewMember{};
    out[index].name = listing.members[index].name;
    out[index].path = request.files[0];
    return true;
  });
}

int delete_members(Host& host, const EditRequest& request, const Report& reporter) {
  return edit_archive(host, request, reporter, [&](const archive::ArchiveListing& listing, std::vector<NewMember>& out) {
    // Every name is resolved against the unchanged listing before anything is removed, so numbers
    // do not shift: X#1 and X#2 mean the first two X members in one call. A member given twice is
    // held once, and one name that fails cancels the whole deletion.
    std::set<size_t> gone;
    for (const std::string& given : request.members) {
      size_t index = 0;
      if (!one_member(listing, request.archive, given, index, reporter)) return false;
      gone.insert(index);
    }
    for (NewMember& m : kept_members(listing))
      if (!gone.count(size_t(m.kept))) out.push_back(std::move(m));
    return true;
  });
}

}  // namespace kestel::convert
