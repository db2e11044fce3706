// The archive-format module as every host uses it: the library with its entries bound by name
// (through the platform's one library loader), one archive opened through IsArchive and
// OpenArchive and closed again, and the member list of a mapped archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "platform/bytes.h"
#include "platform/library.h"

namespace kestel::archive {

// Any entry may be missing; callers decide what a missing one means.
struct ModuleEntries {
  LoadFormatModuleProc load_format_module = nullptr;
  IsArchiveProc is_archive = nullptr;
  OpenArchiveProc open_archive = nullptr;
  GetArcItemProc get_arc_item = nullptr;
  CloseArchiveProc close_archive = nullptr;
  GetFormatNameProc get_format_name = nullptr;
  GetDefaultCommandsProc get_default_commands = nullptr;
  ExtractProc extract = nullptr;
  DeleteProc remove = nullptr;
  ExtractToProc extract_to = nullptr;
  ReportProc report = nullptr;
  // The optional writing set: both or neither.
  CanWriteFormatProc can_write_format = nullptr;
  WriteArchiveProc write_archive = nullptr;
  // Optional beside the pair: progress of a write.
  SetWriteProgressProc set_write_progress = nullptr;
};

class ArchiveModule {
 public:
  // Loads the library, binds its entries and tells the module its own path (unless tell_path is
  // false: tests see what the module does before any host spoke to it). Not loaded() when the
  // library does not load; error then says why.
  static ArchiveModule load(const std::string& path, std::string* error = nullptr, bool tell_path = true);
  // As load, but a name without a directory is looked for beside the running program first and
  // then by the platform's library search; the module is told the path it was found at, so that
  // it finds its description file and writes a usable path into its command templates.
  static ArchiveModule load_named(const std::string& name, std::string* error = nullptr);

  bool loaded() const { return library_.is_loaded(); }
  const ModuleEntries& entries() const { return entries_; }

 private:
  static ArchiveModule bind(Library library, const std::string& path, bool tell_path = true);

  Library library_;
  ModuleEntries entries_;
};

// The module's report of kind on path (see ReportProc); false when it makes none.
bool module_report(const ModuleEntries& module, int32_t kind, const std::string& path, std::string& text,
                   int32_t& findings);

// One archive opened by the module, closed with CloseArchive when this goes. A module keeps one
// archive at a time, so at most one of these may live per module.
class OpenedArchive {
 public:
  enum class Status { Open, NotAnArchive, CantOpen };

  // IsArchive on the mapping, then OpenArchive. A missing IsArchive or an empty mapping means
  // no archive; a missing OpenArchive means it cannot be opened.
  OpenedArchive(const ArchiveModule& module, const std::string& path, ByteView mapping);
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  Status status() const { return status_; }
  bool is_open() const { return status_ == Status::Open; }
  bool can_list() const { return is_open() && entries_.get_arc_item; }
  // The format's name as GetFormatName gives it; "" when the module does not say.
  std::string format_name() const;
  // The format index OpenArchive reported.
  int32_t format_index() const { return format_index_; }
  // GetArcItem into item (the caller's record, so that it decides what carries over between
  // calls); ARC_ITEM_END when the module cannot list.
  int32_t next(ArcItem& item);

 private:
  const ModuleEntries& entries_;
  Status status_ = Status::NotAnArchive;
  int32_t format_index_ = 0;
  alignas(8) uint8_t info_[ARC_INFO_SIZE]{};
};

struct ArchiveMember {
  std::string name;  // as the archive stores it (OEM text)
  std::string utf8_name;
  uint32_t length = 0;
  int64_t position = 0;
  bool inside = false;  // the data lies wholly inside the mapping
};

struct ArchiveListing {
  std::string format;
  int32_t format_index = -1;  // as OpenArchive reported it
  std::vector<ArchiveMember> members;  // in archive order
  bool cut = false;  // the module could not read the member list to its end
  // The module stores members its own way (compressed, say): their bytes come through its
  // Extract, not from the listed positions.
  bool unpacks = false;
};

// Whether the module recognises the mapped archive; when it does, what it holds. Positions are
// read as unsigned, as the extractor lists and extracts them; names are converted with the
// extractor's OEM code page. while_open, when given, runs after the listing with the archive
// still open, so that it may call the module's Extract.
bool list_archive(const ArchiveModule& module, const std::string& path, ByteView mapping, ArchiveListing& listing,
                  const std::function<void(const ArchiveListing&)>& while_open = nullptr);

}  // namespace kestel::archive
