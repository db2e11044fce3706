/*
 * Turns NewMember lists into the flat records a module's writing entry takes, and returns its code
 * and message. The records borrow names, paths and bytes from the caller's list, which must stay
 * unchanged until the module returns. Beside this, utf8_to_oem converts names for storing, and
 * members_named resolves a typed name to indices in a listing.
 */
#include "host/archive/writing.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "host/archive/members.h"
#include "platform/codepage.h"

namespace kestel::archive {

WriteOutcome write_archive(const ModuleEntries& module, int32_t format, const std::string& path,
                           const std::vector<NewMember>& members,
                           const std::function<void(size_t done, size_t count)>& progress) {
  if (!module.write_archive) return {ARC_WRITE_NOT_WRITABLE, "the archive module writes no archives"};
  if (members.size() > size_t(INT32_MAX)) return {ARC_WRITE_TOO_BIG, "too many members"};
  std::vector<ArcNewMember> records;
  records.reserve(members.size());
  for (const NewMember& m : members) {
    ArcNewMember r{};
    r.Name = m.keep_name ? nullptr : m.name.c_str();
    // kept wins over path, and path over bytes; with none of them set the member is written as
    // zero bytes from memory.
    if (m.kept >= 0) {
      r.Source = ARC_FROM_ARCHIVE;
      r.Index = m.kept;
    } else if (!m.path.empty()) {
      r.Source = ARC_FROM_FILE;
      r.Path = m.path.c_str();
    } else {
      r.Source = ARC_FROM_BYTES;
      r.Data = m.bytes.data();
      r.Length = uint32_t(m.bytes.size());
    }
    records.push_back(r);
  }
  char message[1024] = "";
  const bool told = progress && module.set_write_progress;
  if (told)
    module.set_write_progress(
        [](void* context, int32_t done, int32_t count) {
          if (done >= 0 && count >= 0)
            (*static_cast<const std::function<void(size_t, size_t)>*>(context))(size_t(done), size_t(count));
        },
        const_cast<std::function<void(size_t, size_t)>*>(&progress));
  const int32_t code = module.write_archive(path.c_str(), format, records.data(), int32_t(records.size()), message,
                                            int32_t(sizeof message));
  // The module was given the address of the caller's progress, which may not outlive this call, so
  // it is withdrawn here.
  if (told) module.set_write_progress(nullptr, nullptr);
  return {code, std::string(message, strnlen(message, sizeof message))};
}

std::optional<std::string> utf8_to_oem(std::string_view utf8, const std::string& codepage) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  // Pure ASCII, or no code page at all, passes through unchanged without the converter.
  if (codepage.empty() || ascii) return std::string(utf8);
  return convert_codepage(utf8, "UTF-8", codepage.c_str());
}

std::vector<size_t> members_named(const std::vector<ArchiveMember>& members, std::string_view given) {
  auto find = [&](std::string_view name) {
    std::vector<size_t> exact, any_case;
    for (size_t i = 0; i < members.size(); ++i) {
      const ArchiveMember& m = members[i];
      if (m.name == name || m.utf8_name == name) exact.push_back(i);
      else if (same_name_ignoring_case(m.name, name) || same_name_ignoring_case(m.utf8_name, name)) any_case.push_back(i);
    }
    // An exact match hides the others: given "README", a member "readme" counts only if no
    // "README" exists.
    return exact.empty() ? any_case : exact;
  };
  std::vector<size_t> found = find(given);
  if (!found.empty()) return found;
  // NAME#K, unless a member bears that very name.
  const size_t hash = given.rfind('#');
  if (hash == std::string_view::npos) return {};
  size_t k = 0;
  const std::string_view number = given.substr(hash + 1);
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), k);
  // The whole rest must be a number from 1 up, so "a#", "a#0" and "a#2x" find nothing. For members
  // a, b, a, "a#2" gives found = {0, 2} and returns index 2.
  if (ec != std::errc() || p != number.data() + number.size() || k == 0) return {};
  found = find(given.substr(0, hash));
  if (k > found.size()) return {};
  return {found[k - 1]};
}

}  // namespace kestel::archive
