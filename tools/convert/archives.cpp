#include "tools/convert/archives.h"

#include <cstdio>
#include <functional>
#include <map>

#include "host/archive/members.h"
#include "platform/dir.h"
#include "tools/convert/json.h"
#include "host/archive/modules.h"
#include "tools/convert/patterns.h"

namespace kestel::convert {

namespace {

// Maps one archive and has the first module that recognises it visit its members; false
// (reported) when it cannot be read or is none.
bool visit_archive(Host& host, const std::string& path, const Report& reporter,
                   const std::function<void(const archive::ArchiveListing&, const MemberReader&)>& visit) {
  MapError map_error = MapError::None;
  const MappedFile mapping = MappedFile::map(path, &map_error);
  if (!mapping) {
    reporter.failed({path, map_error == MapError::Empty ? "empty file: no archive"
                            : is_directory(path)        ? "is a folder, not an archive"
                            : file_exists(path)         ? "cannot be read"
                                                        : "no such file"});
    return false;
  }
  if (!host.archives.loaded() || !host.archives.visit(path, mapping.view(), visit)) {
    reporter.failed({path, "no archive of the modules' formats"});
    return false;
  }
  return true;
}

bool selected(const ArchiveRequest& request, const archive::ArchiveMember& m) {
  return patterns_select(request.members, m.name) || patterns_select(request.members, m.utf8_name);
}

int nothing_matched(int code, size_t selected_count, const Report& reporter) {
  if (code != kExitOk || selected_count) return code;
  reporter.failed({"nothing matched", "no member of the archives was selected"});
  return kExitNothing;
}

}  // namespace

int list_archives(Host& host, const ArchiveRequest& request, const Report& reporter) {
  int code = kExitOk;
  size_t count = 0;
  for (const std::string& path : request.archives) {
    const bool found = visit_archive(host, path, reporter, [&](const archive::ArchiveListing& listing,
                                                               const MemberReader&) {
      if (!request.json && request.archives.size() > 1) reporter.note(archive::printable(path) + ":\n");
      for (const archive::ArchiveMember& m : listing.members) {
        if (!selected(request, m)) continue;
        ++count;
        if (request.json) {
          reporter.note(JsonObject().str("archive", path).str("member", m.utf8_name).num("length", m.length)
                    .num("position", m.position).raw("inside", m.inside ? "true" : "false").done() + "\n");
        } else {
          char size[24];
          std::snprintf(size, sizeof size, "%10u  ", m.length);
          reporter.note(size + archive::printable(m.utf8_name) + "\n");
        }
      }
      if (listing.cut) {
        reporter.failed({path,
                         "the member list cannot be read past member " + std::to_string(listing.members.size())});
        code = kExitFailed;
      }
    });
    if (!found) code = kExitFailed;
  }
  return nothing_matched(code, count, reporter);
}

int extract_archives(Host& host, const ArchiveRequest& request, const Report& reporter) {
  int code = kExitOk;
  size_t count = 0, written = 0;
  // Two members for one output (a name twice in a WAD, or in two archives): the first is
  // written, the later ones are refused before anything is written for them.
  std::map<std::string, std::string> claimed;
  for (const std::string& path : request.archives) {
    const bool found = visit_archive(host, path, reporter, [&](const archive::ArchiveListing& listing,
                                                               const MemberReader& read) {
      for (const archive::ArchiveMember& m : listing.members) {
        if (!selected(request, m)) continue;
        ++count;
        // Failures are escaped where they are printed, so the names go in as they are.
        const std::string display = path + ":" + m.utf8_name;
        const std::optional<std::string> safe = archive::tree_output_path(m.utf8_name);
        if (!safe || safe->empty() || safe->back() == '/') {
          reporter.failed({display, "the member name is not a safe path; not extracted"});
          code = kExitFailed;
          continue;
        }
        const auto [it, fresh] = claimed.try_emplace(*safe, display);
        if (!fresh) {
          reporter.failed({display, "extracts to the same file as " + it->second + "; not extracted"});
          code = kExitFailed;
          continue;
        }
        MemberBytes bytes;
        std::string error;
        if (!read(m, bytes, error)) {
          reporter.failed({display, error});
          code = kExitFailed;
          continue;
        }
        if (!is_directory(request.out_dir) && !make_directories(request.out_dir)) {
          reporter.failed({request.out_dir, "the output folder cannot be made"});
          code = kExitFailed;
          return;
        }
        if (auto failure = write_output(request.out_dir, *safe, bytes.view, request.force, display)) {
          reporter.failed(*failure);
          code = kExitFailed;
          continue;
        }
        ++written;
        if (request.verbose) reporter.note(archive::printable(path_join(request.out_dir, *safe)) + "\n");
      }
      if (listing.cut) {
        reporter.failed({path,
                         "the member list cannot be read past member " + std::to_string(listing.members.size())});
        code = kExitFailed;
      }
    });
    if (!found) code = kExitFailed;
  }
  if (!request.quiet && count)
    reporter.note("Extracted " + std::to_string(written) + " of " + std::to_string(count) + " members to " +
                  archive::printable(request.out_dir) + "\n");
  return nothing_matched(code, count, reporter);
}

}  // namespace kestel::convert
