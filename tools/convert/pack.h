// pack, add-member, replace-member, delete-member: archives written through the archive
// module that writes their format, whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "tools/convert/convert.h"

namespace kestel::convert {

struct PackRequest {
  std::string out;
  std::vector<std::string> inputs;  // files, and folders whose files are taken with their paths
  std::string manifest;             // pack: members, order and format from a manifest
  std::string format;               // pack: a format's name (default: the manifest's, else by extension)
  bool force = false;
  bool quiet = false;
};

struct EditRequest {
  std::string archive;
  std::string out;
  std::vector<std::string> members;  // replace: one, delete: any number; NAME or NAME#K
  std::vector<std::string> files;    // add: the new members; replace: the one new file
  bool force = false;
  bool quiet = false;
};

int pack_archive(Host& host, const PackRequest& request, const Report& reporter);
int add_members(Host& host, const EditRequest& request, const Report& reporter);
int replace_member(Host& host, const EditRequest& request, const Report& reporter);
int delete_members(Host& host, const EditRequest& request, const Report& reporter);

}  // namespace kestel::convert
