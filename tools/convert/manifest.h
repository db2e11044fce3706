// The manifest extract writes beside an archive's members and pack --manifest reads back: the
// archive's format and its members in order, each the name as the archive stores it and the
// file that holds its bytes, so that repeated names and the order survive the round trip.
//
//   kestel-archive-manifest 1
//   format<TAB>Doom IWAD
//   member<TAB>THINGS<TAB>freedoom2.wad/MAP02/THINGS
//
// Names are the archive's bytes; both fields escape '\\', tab, line breaks and other control
// bytes (\\, \t, \n, \r, \xHH), names also every byte from 0x80 up, so the text stays UTF-8.
// Paths are '/'-separated and relative to the manifest's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestel::convert {

struct ManifestMember {
  std::string name;  // as the archive stores it (OEM bytes)
  std::string path;  // relative to the manifest's folder
};

struct Manifest {
  std::string format;  // the format's name as the module reports it; may be empty
  std::vector<ManifestMember> members;
};

std::string manifest_text(const Manifest& manifest);

// False, with why naming the line, for text that is not a manifest, and for a member path that
// is absolute or climbs out of the manifest's folder ("..").
bool parse_manifest(std::string_view text, Manifest& out, std::string& why);

}  // namespace kestel::convert
