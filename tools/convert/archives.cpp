#include "tools/convert/archives.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <set>

#include "host/archive/members.h"
#include "platform/dir.h"
#include "tools/convert/json.h"
#include "tools/convert/manifest.h"
#include "host/archive/modules.h"
#include "tools/convert/patterns.h"
#include "tools/convert/workers.h"

namespace kestel::convert {

namespace {

// Maps one archive and has the first module that recognises it visit its members, each whole
// whatever its size; false (reported) when it cannot be read or is none.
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
  if (!host.archives.loaded() || !host.archives.visit(path, mapping.view(), visit, INT64_MAX)) {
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
          reporter.note(JsonObject::record().str("archive", path).str("member", m.utf8_name).num("length", m.length)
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

namespace {

// Where each selected member goes below its archive's folder: its safe path, unless that path
// repeats in the archive (a WAD's map lumps). Then the members after an empty member (a marker
// such as MAP02) go into a folder named after it, the marker too, and a repeat without a
// marker before it, or one still left, takes a suffix: THINGS~2. nullopt for an unsafe name.
std::vector<std::optional<std::string>> output_paths(const archive::ArchiveListing& listing,
                                                     const std::vector<size_t>& chosen) {
  std::vector<std::optional<std::string>> paths(chosen.size());
  std::map<std::string, size_t> uses;
  for (size_t i = 0; i < chosen.size(); ++i) {
    paths[i] = archive::tree_output_path(listing.members[chosen[i]].utf8_name);
    if (paths[i] && (paths[i]->empty() || paths[i]->back() == '/')) paths[i].reset();
    if (paths[i]) ++uses[*paths[i]];
  }
  // The group each repeated member falls in: the last unique empty member before it.
  std::vector<std::optional<size_t>> group(chosen.size());
  std::set<size_t> heads;
  std::optional<size_t> marker;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!paths[i]) continue;
    const archive::ArchiveMember& m = listing.members[chosen[i]];
    if (m.length == 0 && uses[*paths[i]] == 1 && paths[i]->find('/') == std::string::npos) {
      marker = i;
      continue;
    }
    if (uses[*paths[i]] > 1 && marker) {
      group[i] = marker;
      heads.insert(*marker);
    }
  }
  const std::vector<std::optional<std::string>> plain = paths;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!paths[i]) continue;
    if (group[i])
      *paths[i] = *plain[*group[i]] + "/" + *plain[i];
    else if (heads.count(i))
      *paths[i] = *plain[i] + "/" + *plain[i];
  }
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!paths[i]) continue;
    const size_t n = ++seen[*paths[i]];
    if (n > 1) *paths[i] += "~" + std::to_string(n);
  }
  return paths;
}

}  // namespace

int extract_archives(Host& host, const ArchiveRequest& request, const Report& reporter) {
  int code = kExitOk;
  size_t count = 0, written = 0;
  // Two members for one output (in two archives written into one folder): the first is
  // written, the later ones are refused before anything is written for them.
  std::map<std::string, std::string> claimed;
  for (const std::string& path : request.archives) {
    const std::string folder = request.archive_folder ? file_name_of(path) + "/" : std::string();
    const bool found = visit_archive(host, path, reporter, [&](const archive::ArchiveListing& listing,
                                                               const MemberReader& read) {
      std::vector<size_t> chosen;
      for (size_t i = 0; i < listing.members.size(); ++i)
        if (selected(request, listing.members[i])) chosen.push_back(i);
      count += chosen.size();
      const std::vector<std::optional<std::string>> outputs = output_paths(listing, chosen);
      Manifest manifest;
      manifest.format = listing.format;
      ProgressBar bar(request.quiet || request.verbose ? 0 : chosen.size(), "members of " + archive::printable(file_name_of(path)));
      // The module keeps one archive, so members are unpacked here one after another; writer
      // threads, each with a tree of its own, make their files a batch at a time, each thread a
      // run of members of its own (the kernel makes the files of one folder one at a time, of
      // several folders at once), and what each member gave is told in member order
      // afterwards, as one writer would have told it.
      struct Job {
        std::optional<Failure> failure;  // before writing, or from it
        std::string relative, display;
        MemberBytes bytes;
        bool write = false;
      };
      const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
      std::vector<OutputTree> trees(threads);
      bool folder_made = false;
      constexpr size_t kBatch = 4096;
      for (size_t first = 0; first < chosen.size(); first += kBatch) {
        const size_t end = std::min(chosen.size(), first + kBatch);
        std::vector<Job> jobs(end - first);
        size_t writes = 0;
        for (size_t k = first; k < end; ++k) {
          Job& job = jobs[k - first];
          const archive::ArchiveMember& m = listing.members[chosen[k]];
          // Failures are escaped where they are printed, so the names go in as they are.
          job.display = path + ":" + m.utf8_name;
          if (!outputs[k]) {
            job.failure = Failure{job.display, "the member name is not a safe path; not extracted"};
            continue;
          }
          job.relative = folder + *outputs[k];
          const auto [it, fresh] = claimed.try_emplace(job.relative, job.display);
          if (!fresh) {
            job.failure = Failure{job.display, "extracts to the same file as " + it->second + "; not extracted"};
            continue;
          }
          std::string error;
          if (!read(m, job.bytes, error)) {
            job.failure = Failure{job.display, error};
            continue;
          }
          job.write = true;
          ++writes;
        }
        if (writes && !folder_made) {
          if (!is_directory(request.out_dir) && !make_directories(request.out_dir)) {
            for (size_t k = first; k < end && !jobs[k - first].write; ++k) reporter.failed(*jobs[k - first].failure);
            reporter.failed({request.out_dir, "the output folder cannot be made"});
            code = kExitFailed;
            return;
          }
          folder_made = true;
          for (OutputTree& tree : trees) tree = OutputTree::open(request.out_dir);
        }
        const size_t share = writes > 1 ? threads : 1;
        const auto work = [&](size_t t) {
          for (size_t i = jobs.size() * t / share; i < jobs.size() * (t + 1) / share; ++i)
            if (jobs[i].write)
              jobs[i].failure = write_output(trees[t], request.out_dir, jobs[i].relative, jobs[i].bytes.view,
                                             request.force, jobs[i].display);
        };
        std::vector<std::thread> pool;
        for (size_t t = 1; t < share; ++t) pool.emplace_back(work, t);
        if (writes) work(0);
        for (std::thread& t : pool) t.join();
        for (size_t k = first; k < end; ++k) {
          bar.update(k);
          Job& job = jobs[k - first];
          if (job.failure) {
            reporter.failed(*job.failure);
            code = kExitFailed;
            continue;
          }
          ++written;
          manifest.members.push_back({listing.members[chosen[k]].name, job.relative});
          if (request.verbose) reporter.note(archive::printable(path_join(request.out_dir, job.relative)) + "\n");
        }
      }
      bar.update(chosen.size());
      bar.finish();
      if (listing.cut) {
        reporter.failed({path,
                         "the member list cannot be read past member " + std::to_string(listing.members.size())});
        code = kExitFailed;
      }
      // Beside the archive's folder: the members' order and stored names, for pack --manifest.
      if (!manifest.members.empty()) {
        const std::string text = manifest_text(manifest);
        const std::string name = file_name_of(path) + ".manifest";
        const auto [it, fresh] = claimed.try_emplace(name, path);
        auto failure = fresh ? write_output(request.out_dir, name,
                                            ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                            request.force, path)
                             : std::optional<Failure>(Failure{path, "its manifest would be written over " + it->second});
        if (failure) {
          reporter.failed(*failure);
          code = kExitFailed;
        }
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
