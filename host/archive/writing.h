// Archives written through a module's writing pair (plugin_api/kestel_archive_write.h): new
// members from files or bytes, kept members from the archive the module has open, names
// turned into the archive's code page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/archive/module.h"

namespace kestel::archive {

struct NewMember {
  std::string name;          // as the archive stores it: OEM text, '/' between folders
  std::string path;          // the member's bytes are this file's, or
  int32_t kept = -1;         // this member of the archive open in the module, as it is stored
  bool keep_name = false;    // a kept member under its own name
  ByteView bytes;            // or these (when path is empty and kept < 0)
};

struct WriteOutcome {
  int32_t code = ARC_WRITE_OK;
  std::string message;
  bool ok() const { return code == ARC_WRITE_OK; }
};

// WriteArchive of format at path with the members in order; the module writes it whole or not
// at all.
// progress, when given and the module can tell it, hears how many members it has taken in.
WriteOutcome write_archive(const ModuleEntries& module, int32_t format, const std::string& path,
                           const std::vector<NewMember>& members,
                           const std::function<void(size_t done, size_t count)>& progress = nullptr);

// A UTF-8 name (a file's) in the OEM code page the archive host names members in; nullopt when
// a character has no form there.
std::optional<std::string> utf8_to_oem(std::string_view utf8, const std::string& codepage);

// The members a name given on a command line means: those that bear it (as stored or in
// UTF-8), else those that bear it in any case; "NAME#K" picks the K-th (from 1) of them.
std::vector<size_t> members_named(const std::vector<ArchiveMember>& members, std::string_view given);

}  // namespace kestel::archive
