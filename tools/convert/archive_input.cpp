/*
 * Binds the entries of an archive-format module and walks one archive's member list through them.
 * load resolves the entries by name, and list then runs the cycle of recognising, opening, naming,
 * reading items and closing. An entry the module lacks stays null, and list tests each pointer
 * before it calls through it.
 */
#include "tools/convert/archive_input.h"

#include <climits>
#include <cstring>

#include "extractor/extract.h"

namespace kestel::convert {

ArchiveModule ArchiveModule::load(const std::string& path, std::string* error) {
  ArchiveModule m;
  m.library_ = Library::load(path, error);
  if (!m.library_) return m;
  m.is_archive_ = m.library_.function<IsArchiveProc>(ARC_EXPORT_IS_ARCHIVE);
  m.open_archive_ = m.library_.function<OpenArchiveProc>(ARC_EXPORT_OPEN_ARCHIVE);
  m.get_arc_item_ = m.library_.function<GetArcItemProc>(ARC_EXPORT_GET_ARC_ITEM);
  m.close_archive_ = m.library_.function<CloseArchiveProc>(ARC_EXPORT_CLOSE_ARCHIVE);
  m.get_format_name_ = m.library_.function<GetFormatNameProc>(ARC_EXPORT_GET_FORMAT_NAME);
  if (auto load_format_module = m.library_.function<LoadFormatModuleProc>(ARC_EXPORT_LOAD_FORMAT_MODULE))
    load_format_module(path.c_str());
  return m;
}

bool ArchiveModule::list(const std::string& path, ByteView mapping, Listing& listing) const {
  listing = Listing{};
  if (!is_archive_ || !open_archive_ || mapping.empty()) return false;
  // The module takes a signed 32-bit size, so a mapping of 3 GiB is announced as 2147483647 bytes
  // instead of a negative number.
  const int32_t size = mapping.size() > INT32_MAX ? INT32_MAX : int32_t(mapping.size());
  if (!is_archive_(path.c_str(), mapping.data(), size)) return false;
  int32_t format_index = 0;
  if (!open_archive_(path.c_str(), &format_index)) return false;
  char name[64] = {}, extension[260] = {};
  if (get_format_name_ && get_format_name_(format_index, name, extension))
    listing.format.assign(name, strnlen(name, sizeof name));

  const std::string codepage = extract::oem_codepage_from_environment();
  ArcItem item{};
  alignas(8) uint8_t info[ARC_INFO_SIZE]{};
  if (get_arc_item_) {
    int32_t result = ARC_ITEM_END;
    while ((result = get_arc_item_(&item, info)) == ARC_ITEM_OK) {
      Member m;
      m.name = std::string(extract::member_name(item));
      m.utf8_name = extract::oem_to_utf8(m.name, codepage);
      m.length = item.Length;
      // Read as unsigned, as the extractor lists and extracts them.
      m.position = int64_t(uint32_t(item.DataPosition));
      // A member whose data runs past the mapping is still listed, only marked as not inside.
      m.inside = mapping.has(size_t(m.position), m.length);
      listing.members.push_back(std::move(m));
      // Cleared so that no field of this member is left over if the next call fills only some.
      item = ArcItem{};
    }
    // Any result but the regular end means the walk broke off; the members read until then are
    // kept.
    listing.cut = result != ARC_ITEM_END;
  }
  if (close_archive_) close_archive_(info);
  return true;
}

}  // namespace kestel::convert
