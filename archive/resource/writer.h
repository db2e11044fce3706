// Archives written from their descriptions: where every field of a description's header and
// records follows from the members (count, FAT position and length, data positions, lengths,
// names), the same description that reads an archive lays a new one out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/new_members.h"
#include "description.h"
#include "platform/bytes.h"

namespace kestel::resource {

// Whether archives of the description can be written; why (when given) says what cannot be
// derived.
bool writable(const Description& d, std::string* why = nullptr);

// An archive laid out: its bytes with every member's data still zero, where each member's data
// goes, and the names as the records hold them.
struct Layout {
  std::vector<uint8_t> bytes;
  std::vector<size_t> positions;
  std::vector<std::string> names;
};

// Lays out members of these names ('/' between folders) and lengths, in this order.
archive::WriteFailure lay_out(const Description& d, const std::vector<std::string>& names,
                              const std::vector<uint32_t>& lengths, Layout& out);

// Reads a written archive back as a host would, with every description of the file in turn:
// the description at index must be the one that takes it, listing the laid-out names, lengths
// and positions. A member list that another description would take first, or that the
// description's plausibility checks refuse, fails here rather than on the next reading.
archive::WriteFailure read_back(const std::string& ini_path, int32_t index, const Layout& layout,
                                const std::vector<uint32_t>& lengths);

class Archive;

// WriteArchive: the archive of the description at index written at path, whole or not at all,
// from members given as bytes, as files, or as members of source (the archive open in the
// module; null when none is). overwrite_in_place: Delete's case, the source archive written
// anew where the system cannot replace a file that is held open (Windows). written, when given,
// receives the archive's bytes.
archive::WriteFailure write_archive(const std::string& ini_path, int32_t index, const ArcNewMember* members,
                                    int32_t count, Archive* source, const std::string& path,
                                    bool overwrite_in_place = false, std::vector<uint8_t>* written = nullptr);

}  // namespace kestel::resource
