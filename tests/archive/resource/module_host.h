// What the tests share: the module loaded as the file manager's archive plug-in loads it,
// a little-endian archive writer, and a helper that recognises and lists one archive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format_module.h"
#include "platform/library.h"

namespace resource_test {

struct Module {
  kestel::Library library;
  LoadFormatModuleProc LoadFormatModule = nullptr;
  IsArchiveProc IsArchive = nullptr;
  OpenArchiveProc OpenArchive = nullptr;
  GetArcItemProc GetArcItem = nullptr;
  CloseArchiveProc CloseArchive = nullptr;
  GetFormatNameProc GetFormatName = nullptr;
  GetDefaultCommandsProc GetDefaultCommands = nullptr;

  bool bind(const std::string& path);
  // The module from the build's bin/ (loaded once per process).
  static Module& built();
};

std::string bin_dir();
std::string module_path();  // full path of the built resource.so
// A fresh folder for this test's files.
std::string temp_dir();

// Little-endian archive bytes.
struct Bytes {
  std::vector<uint8_t> data;
  size_t size() const { return data.size(); }
  Bytes& u8(uint8_t v);
  Bytes& u16(uint16_t v);
  Bytes& u32(uint32_t v);
  Bytes& raw(std::string_view s);
  // s padded with zero bytes (or cut) to width.
  Bytes& text(std::string_view s, size_t width);
  Bytes& zeros(size_t n);
  // Pads with zero bytes up to the offset, which must not lie behind the end.
  Bytes& pad_to(size_t offset);
  void put32(size_t offset, uint32_t v);
};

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
std::optional<Listing> list_file(Module& m, const std::string& path);

// Writes description and archive under this test's folder, tells the module its path so that
// it reads that description, and lists the archive.
std::optional<Listing> list_with(const std::string& ini, const Bytes& archive);

// Writes ini as <dir>/<stem>.ini and loads the module as <dir>/<stem>.so; returns the archive path.
std::string prepare(const std::string& ini, const Bytes& archive, const std::string& stem = "case");

bool write(const std::string& path, const std::vector<uint8_t>& bytes);
bool write(const std::string& path, std::string_view text);

}  // namespace resource_test
