// What every archive host does with members: OEM name conversion, text for a terminal, member
// selection by name or list file, output paths that stay inside the output folder, and writing
// a member straight out of a mapped archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/archive/module.h"
#include "plugin_api/kestel_archive.h"
#include "platform/bytes.h"

namespace kestel {
class OutputTree;
}

namespace kestel::archive {

// The code page member names are written in: OSTRAK_OEMCP when set, else CP866. Empty when it
// is UTF-8, and always where the system takes OEM names as they stand: no conversion.
std::string oem_codepage_from_environment();

// OEM text as UTF-8; a character without a UTF-8 form becomes '?'. Unchanged when codepage is
// empty or unknown to the system.
std::string oem_to_utf8(std::string_view text, const std::string& codepage);

// The member name of a record: its bytes up to the first zero, never past the field.
std::string_view member_name(const ArcItem& item);

// e: the part of the name after its last slash, backslash or colon.
std::string flat_output_path(std::string_view name);

// x: the name as a relative '/'-separated path, with a drive prefix and leading separators
// dropped; nullopt when a component is "..", so that nothing lands outside the current
// directory.
std::optional<std::string> tree_output_path(std::string_view name);

// The directories of a tree output path ("" when it has none).
std::string directory_part(std::string_view path);

// Single-name selection: equal without regard to ASCII case.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// Whether any line of a list file's text selects the name: a line selects every name that
// begins with it (up to a '*'), slash and backslash being equal and case counting. A line
// break is one CR or LF plus at most one directly following CR or LF; a break at the very
// end of the text does not start another line.
bool list_selects(std::string_view list, std::string_view name);

// Text for a terminal: bytes below 0x20 and 0x7F written as escapes (\n, \t, \033), so that a
// name cannot move the cursor, recolour the console or forge a line; everything else as it is.
std::string printable(std::string_view text);

// The lines of a list file indexed once, selecting exactly what list_selects does: separators
// are made one, and of two lines where one begins the other only the shorter can matter, so the
// rest form a sorted set in which the only candidate for a name is the greatest line not after it.
class ListIndex {
 public:
  explicit ListIndex(std::string_view list);
  bool selects(std::string_view name) const;

 private:
  bool all_ = false;  // an empty line selects every name
  std::vector<std::string> prefixes_;
};

// The member argument: one name, or "@" and the path of a list file read at first use.
class Selection {
 public:
  enum class Status { Ready, CantOpen, NoMemory };

  explicit Selection(std::string argument);

  bool single() const { return !is_list_; }
  // Reads the list file once; later calls return the first outcome.
  Status load();
  // Names are tested as the archive stores them and in their UTF-8 form, so that a list or
  // argument written in either encoding selects the member.
  bool selects(std::string_view oem_name, std::string_view utf8_name) const;

 private:
  bool matches(std::string_view name) const;

  std::string argument_;
  bool is_list_ = false;
  std::optional<Status> status_;
  std::optional<ListIndex> list_;
};

enum class WriteStatus { Written, OutsideArchive, CantCreate, WriteFailed, ModuleFailed };

// Writes length bytes at position of the archive as the file at a relative path below the
// output tree, in one write from the mapping. Data that does not lie wholly inside the archive
// creates nothing. An existing file (or link) there is removed and the file made anew, never
// written through; a failed write leaves nothing under the name. tree.error_text() says why a
// file could not be created or written.
WriteStatus write_member(ByteView archive, int64_t position, uint32_t length, OutputTree& tree,
                         const std::string& path);

// A sink for a module's ExtractTo that keeps the bytes in out, refusing (over) past limit.
struct MemorySink {
  std::vector<uint8_t>& out;
  int64_t limit;
  bool over = false;
};
int32_t KESTEL_HOSTCALL keep_in_memory(void* sink, const void* data, int32_t size);

// Writes the member the module unpacks (the open archive's member_name) as the file at a
// relative path below the output tree, made relative to the folder the tree walked link-free and
// holds, so that a folder swapped for a link meanwhile leads nowhere. With ExtractTo the module
// hands over the bytes and the tree makes the file (whole, what stood at the name replaced, never
// written through); with Extract alone the module makes the file itself by its bare name, with
// that folder as the working directory for the call (so not for programs with threads), after
// what stood at the name is removed. code: the module's result when it failed (ModuleFailed).
// tree.error_text() says why a file could not be created or written.
WriteStatus write_unpacked_member(const ModuleEntries& module, const std::string& member_name, OutputTree& tree,
                                  const std::string& path, int32_t& code);

}  // namespace kestel::archive
