#include "host/archive/module.h"

#include <climits>
#include <cstring>

#include "host/archive/members.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace kestel::archive {

ArchiveModule ArchiveModule::load(const std::string& path, std::string* error, bool tell_path) {
  return bind(Library::load(path, error), path, tell_path);
}

ArchiveModule ArchiveModule::load_named(const std::string& name, std::string* error) {
  if (file_name_of(name) != name) return load(name, error);
  const std::string beside = executable_directory() + name;
  if (!name.empty() && file_exists(beside)) return load(beside, error);
  Library library = Library::load_searched(name, error);
  const std::string found = library.file_path();
  return bind(std::move(library), found.empty() ? name : found);
}

ArchiveModule ArchiveModule::bind(Library library, const std::string& path, bool tell_path) {
  ArchiveModule m;
  m.library_ = std::move(library);
  if (!m.library_) return m;
  ModuleEntries& e = m.entries_;
  const Library& lib = m.library_;
  e.load_format_module = lib.function<LoadFormatModuleProc>(ARC_EXPORT_LOAD_FORMAT_MODULE);
  e.is_archive = lib.function<IsArchiveProc>(ARC_EXPORT_IS_ARCHIVE);
  e.open_archive = lib.function<OpenArchiveProc>(ARC_EXPORT_OPEN_ARCHIVE);
  e.get_arc_item = lib.function<GetArcItemProc>(ARC_EXPORT_GET_ARC_ITEM);
  e.close_archive = lib.function<CloseArchiveProc>(ARC_EXPORT_CLOSE_ARCHIVE);
  e.get_format_name = lib.function<GetFormatNameProc>(ARC_EXPORT_GET_FORMAT_NAME);
  e.get_default_commands = lib.function<GetDefaultCommandsProc>(ARC_EXPORT_GET_DEFAULT_COMMANDS);
  e.extract = lib.function<ExtractProc>(ARC_EXPORT_EXTRACT);
  e.remove = lib.function<DeleteProc>(ARC_EXPORT_DELETE);
  e.extract_to = lib.function<ExtractToProc>(ARC_EXPORT_EXTRACT_TO);
  e.report = lib.function<ReportProc>(ARC_EXPORT_REPORT);
  e.can_write_format = lib.function<CanWriteFormatProc>(ARC_EXPORT_CAN_WRITE_FORMAT);
  e.write_archive = lib.function<WriteArchiveProc>(ARC_EXPORT_WRITE_ARCHIVE);
  e.set_write_progress = lib.function<SetWriteProgressProc>(ARC_EXPORT_SET_WRITE_PROGRESS);
  if (!e.can_write_format || !e.write_archive) {
    e.can_write_format = nullptr;
    e.write_archive = nullptr;
  }
  if (tell_path && e.load_format_module) e.load_format_module(path.c_str());
  return m;
}

bool module_report(const ModuleEntries& module, int32_t kind, const std::string& path, std::string& text,
                   int32_t& findings) {
  text.clear();
  findings = -1;
  if (!module.report) return false;
  // Asked once for the length, then with room for it; a report that grew meanwhile is asked for
  // again, a few times.
  for (int32_t room = 0, tries = 0;; ++tries) {
    text.assign(size_t(room) + 1, '\0');
    const int32_t length = module.report(kind, path.c_str(), text.data(), room + 1, &findings);
    if (length < 0) {
      text.clear();
      return false;
    }
    if (length <= room || length == INT32_MAX || tries == 3) {
      text.resize(strnlen(text.data(), text.size() - 1));
      return true;
    }
    room = length;
  }
}

OpenedArchive::OpenedArchive(const ArchiveModule& module, const std::string& path, ByteView mapping)
    : entries_(module.entries()) {
  // The entry takes a 32-bit size; a larger mapping is offered as far as that reaches.
  const int32_t size = mapping.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(mapping.size());
  if (mapping.empty() || !entries_.is_archive || !entries_.is_archive(path.c_str(), mapping.data(), size))
    status_ = Status::NotAnArchive;
  else if (!entries_.open_archive || !entries_.open_archive(path.c_str(), &format_index_))
    status_ = Status::CantOpen;
  else
    status_ = Status::Open;
}

OpenedArchive::~OpenedArchive() {
  if (is_open() && entries_.close_archive) entries_.close_archive(info_);
}

std::string OpenedArchive::format_name() const {
  char name[64] = {}, extension[260] = {};
  if (!is_open() || !entries_.get_format_name || !entries_.get_format_name(format_index_, name, extension))
    return {};
  return std::string(name, strnlen(name, sizeof name));
}

int32_t OpenedArchive::next(ArcItem& item) {
  return can_list() ? entries_.get_arc_item(&item, info_) : int32_t(ARC_ITEM_END);
}

bool list_archive(const ArchiveModule& module, const std::string& path, ByteView mapping, ArchiveListing& listing,
                  const std::function<void(const ArchiveListing&)>& while_open) {
  listing = ArchiveListing{};
  OpenedArchive archive(module, path, mapping);
  if (!archive.is_open()) return false;
  listing.format = archive.format_name();
  listing.format_index = archive.format_index();
  listing.unpacks = module.entries().extract != nullptr;
  const std::string codepage = oem_codepage_from_environment();
  ArcItem item{};
  int32_t result = ARC_ITEM_END;
  while ((result = archive.next(item)) == ARC_ITEM_OK) {
    ArchiveMember m;
    m.name = std::string(member_name(item));
    m.utf8_name = oem_to_utf8(m.name, codepage);
    m.length = item.Length;
    m.position = int64_t(uint32_t(item.DataPosition));
    m.inside = mapping.has(size_t(m.position), m.length);
    listing.members.push_back(std::move(m));
    item = ArcItem{};  // nothing of one member shows in the next
  }
  listing.cut = result != ARC_ITEM_END;
  if (while_open) while_open(listing);
  return true;
}

}  // namespace kestel::archive
