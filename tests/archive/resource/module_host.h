// What the tests share: the built module, the archive byte writer, and a helper that
// recognises and lists one archive as the file manager's archive plug-in does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_api/kestel_archive.h"
#include "platform/library.h"
#include "testing/archive_module.h"
#include "platform/byte_writer.h"

namespace resource_test {

// The module's entries; those of the built module are bound once per process.
using Module = kestel::archive::ModuleEntries;
const Module& built_module();

std::string bin_dir();
std::string module_path();  // full path of the built resource.so
// A fresh folder for this test's files.
std::string temp_dir();

using Bytes = kestel::ByteWriter;

struct Member {
  std::string name;
  uint32_t length = 0;
  int32_t position = 0;
  bool operator==(const Member&) const = default;
};
void PrintTo(const Member& m, std::ostream* os);

struct Listing {
  int32_t format = -1;
  std::vector<Member> members;
  int32_t end = -1;  // the GetArcItem result that ended the listing
};

// Writes the file, then the host's calling order: IsArchive, OpenArchive, GetArcItem until it
// stops, CloseArchive. nullopt when IsArchive refuses.
std::optional<Listing> list_file(const Module& m, const std::string& path);

// Writes description and archive under this test's folder, tells the module its path so that
// it reads that description, and lists the archive.
std::optional<Listing> list_with(const std::string& ini, const Bytes& archive);

// Writes ini as <dir>/<stem>.ini and loads the module as <dir>/<stem>.so; returns the archive path.
std::string prepare(const std::string& ini, const Bytes& archive, const std::string& stem = "case");

bool write(const std::string& path, const std::vector<uint8_t>& bytes);
bool write(const std::string& path, std::string_view text);

}  // namespace resource_test
