// list and extract: archives the module recognises, with the converter's conventions (member
// patterns, outputs never overwritten without force, JSON lines).
#pragma once

#include <string>
#include <vector>

#include "tools/convert/convert.h"

namespace kestel::convert {

struct ArchiveRequest {
  std::vector<std::string> archives;
  std::vector<std::string> members;  // patterns; none select every member
  bool json = false;                 // list: one object per member
  std::string out_dir;               // extract
  bool archive_folder = true;        // extract: each archive's members below OUTDIR/<archive name>/
  bool force = false;
  bool verbose = false;
  bool quiet = false;
};

// Both return an exit code; kExitNothing when no member was selected in any archive. What they
// have to say goes to reporter.
int list_archives(Host& host, const ArchiveRequest& request, const Report& reporter);
int extract_archives(Host& host, const ArchiveRequest& request, const Report& reporter);

}  // namespace kestel::convert
