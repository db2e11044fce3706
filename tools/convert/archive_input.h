// Archives as folders of pictures: the archive-format module bound by its entries, and the
// members of one archive listed straight from its read-only mapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format_module.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/library.h"

namespace kestel::convert {

class ArchiveModule {
 public:
  // Loads the module and tells it its path, as the extractor does. An unloaded module (see
  // loaded()) when the library does not load; error then says why.
  static ArchiveModule load(const std::string& path, std::string* error = nullptr);

  bool loaded() const { return library_.is_loaded(); }

  struct Member {
    std::string name;      // as the archive stores it (OEM text)
    std::string utf8_name;
    uint32_t length = 0;
    int64_t position = 0;
    bool inside = false;  // the data lies wholly inside the archive
  };

  struct Listing {
    std::string format;  // the format's name, as the module gives it
    std::vector<Member> members;  // in archive order
    bool cut = false;    // the module could not read the member list to its end
  };

  // Whether the module recognises the mapped archive; when it does, what it holds. The module
  // keeps one archive at a time, so calls must not interleave.
  bool list(const std::string& path, ByteView mapping, Listing& listing) const;

 private:
  Library library_;
  IsArchiveProc is_archive_ = nullptr;
  OpenArchiveProc open_archive_ = nullptr;
  GetArcItemProc get_arc_item_ = nullptr;
  CloseArchiveProc close_archive_ = nullptr;
  GetFormatNameProc get_format_name_ = nullptr;
};

}  // namespace kestel::convert
