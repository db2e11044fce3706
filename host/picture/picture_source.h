// Where a picture comes from, as the plug-ins' optional SetPictureSource takes it: the members
// of the archive it lies in (their names in archive order, and their bytes where they lie in
// the archive's mapping), and what the user says it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

namespace kestel {

class MemberSource {
 public:
  // The next member: its name as the archive stores it, and its bytes (empty when they cannot
  // be read in place, as for a member the module unpacks). The bytes must outlive the records.
  void add(std::string name, ByteView bytes);
  // The record for one member, or for a file of its own (member -1); kind may be null. It
  // holds pointers into this object, which must stay in place (and unchanged) while it is used.
  PictureSource record(int32_t member, const char* kind) const;

 private:
  static int32_t KESTEL_HOSTCALL read(void* context, int32_t member, const uint8_t** data, int32_t* size);

  std::vector<std::string> names_;
  std::vector<ByteView> bytes_;
  mutable std::vector<const char*> pointers_;
};

// A file of its own that the user says is of a kind ("flat").
PictureSource loose_source(const char* kind);

}  // namespace kestel
