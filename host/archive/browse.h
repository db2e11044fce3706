// An archive held for browsing, as a file list walks into it: the member list read once, the
// folders its names make, and each member's bytes when it is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/archive/modules.h"
#include "platform/file.h"

namespace kestel::archive {

class BrowsedArchive {
 public:
  // Maps the regular file at path and lists it with the first module of modules that
  // recognises it. Nothing when none does (not an archive); error tells when a module took it
  // but its list could not be read. modules must outlive the result.
  static std::unique_ptr<BrowsedArchive> open(const ArchiveModules& modules, const std::string& path,
                                              std::string& error);

  const std::string& path() const { return path_; }
  const std::string& format() const { return listing_.format; }
  const std::vector<ArchiveMember>& members() const { return listing_.members; }
  // The module could not read its list to the end: members() holds those before the fault.
  bool cut() const { return listing_.cut; }

  // One entry of a folder: a member, or a folder that members' names make.
  struct Entry {
    std::string name;     // UTF-8, within the folder
    int32_t member = -1;  // index into members(); -1 for a folder
  };
  // The entries of folder ("" the top, else '/'-separated without a trailing separator), in
  // archive order, each folder once where its first member stands. A name with a ".."
  // component, or with nothing after its folders, stands at the top under its whole name.
  std::vector<Entry> entries(const std::string& folder) const;
  // The folder a member lies in ("" the top) and its name within it, as entries() shows it.
  std::pair<std::string, std::string> place(int32_t member) const;
  // The member whose path (folders and name, '/' or '\' between them, ASCII case not counting)
  // is path; -1 when none.
  int32_t find(const std::string& path) const;

  // The member's bytes: a view into the mapping for a stored member, else unpacked by its
  // module (which lists the archive again for it). false with error set when they cannot be had.
  bool read(int32_t member, MemberBytes& bytes, std::string& error) const;

  // A member's bytes where they lie in the mapping, stored as they are; empty for a member its
  // module unpacks or whose data leaves the archive.
  ByteView storedBytes(int32_t member) const;

  // Whether the module that reads the archive writes its format too.
  bool writable() const { return writable_; }
  // Writes the archive anew with the member's bytes replaced and every other member kept as it
  // is stored; the module saves it whole or not at all. What failed, or nothing. The listing
  // shown stays that of the archive as it was: open it again to see the new one.
  std::optional<std::string> replaceMember(int32_t member, ByteView bytes) const;

 private:
  BrowsedArchive() = default;

  const ArchiveModules* modules_ = nullptr;
  std::string path_;
  MappedFile mapping_;
  ArchiveListing listing_;
  bool writable_ = false;
  std::vector<std::string> paths_;  // each member's '/'-separated path; "" when it stands at the top whole
};

// Writes members below folder as the extractors' x does: each at its path inside the archive,
// folders made, an existing file replaced and never written through a link, nothing outside
// folder. false when one could not be written; failed then holds a line for each.
bool extract_members(const BrowsedArchive& archive, const std::vector<int32_t>& members, const std::string& folder,
                     std::string& failed);

}  // namespace kestel::archive
