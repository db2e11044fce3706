/*
 * Shows an archive's flat member list as a tree of folders, and reads, replaces or extracts single
 * members. Opening maps the file, copies the listing its module gives and works out one tree path
 * per member; the lookups then work on that copy by member index. Members stored plainly are
 * served straight from the mapping. Unpacking and replacing go back through the module, which
 * lists the archive anew, so both first check that the member at that index still has the same
 * name.
 */
#include "host/archive/browse.h"

#include <unordered_set>

#include "host/archive/members.h"
#include "host/archive/writing.h"
#include "files/output_tree.h"

namespace kestel::archive {

namespace {

// Equal when the names differ only in ASCII case or in the kind of slash: "Art\A.STI" matches
// "art/a.sti". Bytes outside A-Z are compared as they are, so accented letters must match exactly.
bool same_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Null when the file cannot be mapped or no module takes it, and error is then empty. A text in
// error comes with a usable archive whose list is cut. Only the address of modules is kept, so it
// must outlive the archive.
std::unique_ptr<BrowsedArchive> BrowsedArchive::open(const ArchiveModules& modules, const std::string& path,
                                                     std::string& error) {
  error.clear();
  std::unique_ptr<BrowsedArchive> archive(new BrowsedArchive);
  archive->modules_ = &modules;
  archive->path_ = path;
  MapError why{};
  archive->mapping_ = MappedFile::map(path, &why);
  if (!archive->mapping_) return nullptr;
  // The listing is copied because the later calls need it after the visit has ended. Writable
  // takes both entry points and an answer of exactly 1 for this listing's format.
  if (!modules.visit_module(path, archive->mapping_.view(), [&](const ModuleEntries& module, const ArchiveListing& listing) {
        archive->listing_ = listing;
        archive->writable_ = module.can_write_format && module.write_archive &&
                             module.can_write_format(listing.format_index, nullptr, 0) == 1;
      }))
    return nullptr;
  // paths_ runs parallel to listing_.members, so one index serves both. An empty path marks a
  // member shown at the top under its full name.
  archive->paths_.reserve(archive->listing_.members.size());
  for (const ArchiveMember& m : archive->listing_.members) {
    // Folders as an extraction would make them; a name that would leave the archive's tree
    // stays whole at the top.
    std::optional<std::string> tree = tree_output_path(m.utf8_name);
    archive->paths_.push_back(tree && !tree->empty() && tree->back() != '/' ? *tree : std::string());
  }
  if (archive->listing_.cut) error = "its member list is damaged: only the first members are shown";
  return archive;
}

// Splits at the last slash: "art/ui/a.sti" gives {"art/ui", "a.sti"}. An index out of range gives
// two empty strings.
std::pair<std::string, std::string> BrowsedArchive::place(int32_t member) const {
  if (member < 0 || size_t(member) >= paths_.size()) return {};
  const std::string& path = paths_[size_t(member)];
  if (path.empty()) return {"", listing_.members[size_t(member)].utf8_name};
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The direct children of one folder, in archive order, found by scanning all paths. With
// "art/a.sti" and "art/ui/b.sti" as members 0 and 1, the folder "art" gives {"a.sti", 0} and
// {"ui", -1}; -1 marks a folder. Unlike find, the match is case-sensitive.
std::vector<BrowsedArchive::Entry> BrowsedArchive::entries(const std::string& folder) const {
  std::vector<Entry> out;
  std::unordered_set<std::string> folders;
  // The added slash keeps "art" from also matching "artwork/x".
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  for (size_t i = 0; i < paths_.size(); ++i) {
    const std::string& path = paths_[i];
    if (path.empty()) {
      if (folder.empty()) out.push_back({listing_.members[i].utf8_name, int32_t(i)});
      continue;
    }
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      out.push_back({std::string(rest), int32_t(i)});
    } else {
      std::string name(rest.substr(0, slash));
      // A folder is listed once, where its first member stands, however many members it holds.
      if (folders.insert(name).second) out.push_back({std::move(name), -1});
    }
  }
  return out;
}

// With duplicate names the first member wins; -1 when none matches.
int32_t BrowsedArchive::find(const std::string& path) const {
  for (size_t i = 0; i < paths_.size(); ++i) {
    const std::string_view own = paths_[i].empty() ? std::string_view(listing_.members[i].utf8_name)
                                                   : std::string_view(paths_[i]);
    if (same_path(own, path)) return int32_t(i);
  }
  return -1;
}

bool BrowsedArchive::read(int32_t member, MemberBytes& bytes, std::string& error) const {
  if (member < 0 || size_t(member) >= listing_.members.size()) {
    error = "no such member";
    return false;
  }
  const ArchiveMember& m = listing_.members[size_t(member)];
  if (!listing_.unpacks) {
    if (!m.inside) {
      error = "its data lies outside the archive";
      return false;
    }
    // The view points into the mapping, without a copy, so it must not be used after this archive
    // is gone.
    bytes = {nullptr, mapping_.view().sub(size_t(m.position), m.length)};
    return true;
  }
  // The module unpacks members only while its archive is open: open it again for this one.
  bool done = false;
  // Set beforehand for the cases where the callback is not run or finds another member. It may
  // still be there after a success, so callers go by the return value.
  error = "the archive changed since it was listed";
  modules_->visit(path_, mapping_.view(), [&](const ArchiveListing& listing, const MemberReader& reader) {
    if (size_t(member) < listing.members.size() && listing.members[size_t(member)].name == m.name)
      done = reader(listing.members[size_t(member)], bytes, error);
  });
  return done;
}

// Never opens the module: empty for an archive that unpacks, a bad index or data outside the file.
ByteView BrowsedArchive::storedBytes(int32_t member) const {
  if (listing_.unpacks || member < 0 || size_t(member) >= listing_.members.size()) return {};
  const ArchiveMember& m = listing_.members[size_t(member)];
  return m.inside ? mapping_.view().sub(size_t(m.position), m.length) : ByteView();
}

// Returns nothing on success, otherwise the reason. The whole archive is written again with one
// member exchanged; listing_ and mapping_ here stay as they were.
std::optional<std::string> BrowsedArchive::replaceMember(int32_t member, ByteView bytes) const {
  if (member < 0 || size_t(member) >= listing_.members.size()) return "no such member";
  if (!writable_) return "the archive's module does not write its format";
  // The rewrite carries over only listed members, so those beyond the cut would be lost.
  if (listing_.cut) return "its member list is damaged";
  std::optional<std::string> failed = "the archive changed since it was listed";
  modules_->visit_module(path_, mapping_.view(), [&](const ModuleEntries& module, const ArchiveListing& listing) {
    if (listing.members.size() != listing_.members.size() || listing.members[size_t(member)].name != listing_.members[size_t(member)].name)
      return;
    std::vector<NewMember> members(listing.members.size());
    // Every member starts as kept under its own index and name; the chosen one is then reset, so
    // that neither mark remains beside its new bytes.
    for (size_t i = 0; i < members.size(); ++i) {
      members[i].kept = int32_t(i);
      members[i].keep_name = true;
    }
    NewMember& changed = members[size_t(member)];
    changed = NewMember{};
    changed.name = listing.members[size_t(member)].name;
    changed.bytes = bytes;
    const WriteOutcome outcome = write_archive(module, listing.format_index, path_, members);
    failed = outcome.ok() ? std::nullopt : std::optional<std::string>(outcome.message);
  });
  return failed;
}

// Goes on after a failure and gathers one line per failed member; true when there is none. Indices
// out of range are passed over without a line.
bool extract_members(const BrowsedArchive& archive, const std::vector<int32_t>& members, const std::string& folder,
                     std::string& failed) {
  failed.clear();
  OutputTree tree = OutputTree::open(folder);
  if (!tree.is_open()) {
    failed = "'" + folder + "'\r\n" + tree.error_text();
    return false;
  }
  auto fail = [&](const std::string& name, const std::string& why) {
    failed += (failed.empty() ? "" : "\r\n") + ("'" + name + "': " + why);
  };
  for (int32_t member : members) {
    if (member < 0 || size_t(member) >= archive.members().size()) continue;
    const ArchiveMember& m = archive.members()[size_t(member)];
    const std::optional<std::string> path = tree_output_path(m.utf8_name);
    // The same test as in open, so the members refused here are those shown whole at the top.
    if (!path || path->empty() || path->back() == '/') {
      fail(m.utf8_name, "its name would leave the folder");
      continue;
    }
    MemberBytes bytes;
    std::string error;
    if (!archive.read(member, bytes, error)) {
      fail(m.utf8_name, error);
      continue;
    }
    // Of two members with the same path, the later one in the list replaces the earlier.
    if (tree.write(*path, bytes.view.data(), bytes.view.size(), Existing::Replace) != OutputError::None)
      fail(m.utf8_name, tree.error_text());
  }
  return failed.empty();
}

}  // namespace kestel::archive
