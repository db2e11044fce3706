#include "tools/convert/archives.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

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

// Only a code of kExitOk is replaced. With no member selected because an archive could not be
// read, the result stays kExitFailed.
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
  std::unordered_map<std::string, size_t> uses(chosen.size());
  bool repeats = false;
  for (size_t i = 0; i < chosen.size(); ++i) {
    paths[i] = archive::tree_output_path(listing.members[chosen[i]].utf8_name);
    if (paths[i] && (paths[i]->empty() || paths[i]->back() == '/')) paths[i].reset();
    if (paths[i] && ++uses[*paths[i]] > 1) repeats = true;
  }
  if (!repeats) return paths;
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
  std::unordered_map<std::string, size_t> seen(chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!paths[i]) continue;
    const size_t n = ++seen[*paths[i]];
    if (n > 1) *paths[i] += "~" + std::to_string(n);
  }
  return paths;
}

// What extract does with one selected member: writes it as relative, or refuses it.
struct ExtractJob {
  size_t member = 0;  // in the listing
  const std::string* relative = nullptr;  // the claim's, when write
  std::string refused;                    // why, when not write
  bool write = false;
};

// Below this many members to write, forking workers costs more than it saves.
constexpr size_t kMembersForWorkers = 64;
// Workers extract uses: one per core, up to this many (writing files is most of the work; the
// kernel makes files of different folders at once).
constexpr size_t kExtractWorkers = 16;

// Each member's outcome, in memory this process shares with the workers it forks: written, or
// why not. Reasons go into one area a member at a time; should it fill, a member gets the
// reason's start.
class Outcomes {
 public:
  explicit Outcomes(size_t count)
      : count_(count), text_size_(count * 512 + 65536),
        bytes_(sizeof(Header) + count * sizeof(Slot) + text_size_) {
    void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory != MAP_FAILED) {
      base_ = static_cast<uint8_t*>(memory);
      shared_ = true;
    } else {
      own_.reset(new (std::nothrow) uint8_t[bytes_]());
      base_ = own_.get();
    }
    if (base_) new (base_) Header{};
  }
  ~Outcomes() {
    if (shared_) ::munmap(base_, bytes_);
  }
  Outcomes(const Outcomes&) = delete;
  Outcomes& operator=(const Outcomes&) = delete;

  bool shared() const { return shared_; }
  size_t finished() const { return base_ ? header().finished.load() : 0; }

  void set(size_t i, const std::optional<std::string>& why) {
    if (!base_) return;
    Slot& slot = slots()[i];
    if (why) {
      const size_t want = std::min<size_t>(why->size(), 4096);
      const size_t at = header().used.fetch_add(want);
      const size_t fits = at < text_size_ ? std::min(want, text_size_ - at) : 0;
      std::memcpy(text() + std::min(at, text_size_), why->data(), fits);
      slot.offset = uint32_t(std::min(at, text_size_));
      slot.length = uint32_t(fits);
    }
    slot.state = why ? kFailed : kWritten;
    header().finished.fetch_add(1);
  }
  // nullopt when it was written.
  std::optional<std::string> why(size_t i) const {
    if (!base_) return std::string("no memory to extract it");
    const Slot& slot = slots()[i];
    if (slot.state == kWritten) return std::nullopt;
    if (slot.state != kFailed) return std::string("not extracted: the worker unpacking it ended first");
    if (slot.length == 0) return std::string("not extracted");
    return std::string(reinterpret_cast<const char*>(text() + slot.offset), slot.length);
  }

 private:
  enum : uint8_t { kNotReached = 0, kWritten = 1, kFailed = 2 };
  struct Header {
    std::atomic<size_t> used{0};
    std::atomic<size_t> finished{0};
  };
  struct Slot {
    uint32_t offset = 0, length = 0;
    uint8_t state = kNotReached;
  };
  Header& header() const { return *reinterpret_cast<Header*>(base_); }
  Slot* slots() const { return reinterpret_cast<Slot*>(base_ + sizeof(Header)); }
  uint8_t* text() const { return base_ + sizeof(Header) + count_ * sizeof(Slot); }

  size_t count_, text_size_, bytes_;
  uint8_t* base_ = nullptr;
  std::unique_ptr<uint8_t[]> own_;
  bool shared_ = false;
};

struct ExtractWork {
  const archive::ArchiveListing& listing;
  const std::vector<ExtractJob>& jobs;
  const ArchiveRequest& request;
  Outcomes& outcomes;
};

// Unpacks and writes the members of jobs [first, end) that are to be written.
void write_members(const ExtractWork& w, const MemberReader& read, OutputTree& tree, size_t first, size_t end) {
  for (size_t k = first; k < end; ++k) {
    const ExtractJob& job = w.jobs[k];
    if (!job.write) continue;
    MemberBytes bytes;
    std::string error;
    if (!read(w.listing.members[job.member], bytes, error)) {
      w.outcomes.set(k, error);
      continue;
    }
    const std::optional<Failure> failure =
        write_output(tree, w.request.out_dir, *job.relative, bytes.view, w.request.force, std::string());
    w.outcomes.set(k, failure ? std::optional<std::string>(failure->why) : std::nullopt);
  }
}

// In a worker: the archive opened afresh in this process's module, so that no two processes
// share a module's state (its files' positions), then the run written from it.
void reopen_and_write(Host& host, const std::string& path, const ExtractWork& w, size_t first, size_t end) {
  const auto fail_all = [&](const std::string& why) {
    for (size_t k = first; k < end; ++k)
      if (w.jobs[k].write) w.outcomes.set(k, why);
  };
  const MappedFile mapping = MappedFile::map(path);
  const bool found = mapping && host.archives.visit(
                                    path, mapping.view(),
                                    [&](const archive::ArchiveListing& mine, const MemberReader& read) {
                                      const bool same = mine.members.size() == w.listing.members.size() &&
                                                        std::equal(mine.members.begin(), mine.members.end(),
                                                                   w.listing.members.begin(),
                                                                   [](const auto& a, const auto& b) { return a.name == b.name; });
                                      if (!same) return fail_all("the archive changed while it was extracted");
                                      OutputTree tree = OutputTree::open(w.request.out_dir);
                                      write_members(w, read, tree, first, end);
                                    },
                                    INT64_MAX);
  if (!found) fail_all("the archive changed while it was extracted");
}

}  // namespace

int extract_archives(Host& host, const ArchiveRequest& request, const Report& reporter) {
  int code = kExitOk;
  size_t count = 0, written = 0;
  // Two members for one output (in two archives written into one folder): the first is
  // written, the later ones are refused before anything is written for them.
  std::unordered_map<std::string, std::string> claimed;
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
      // What each member is to become, decided here in member order before anything is read.
      std::vector<ExtractJob> jobs(chosen.size());
      claimed.reserve(claimed.size() + chosen.size());
      manifest.members.reserve(chosen.size());
      size_t writes = 0;
      // Failures are escaped where they are printed, so the names go in as they are.
      const auto display = [&](const ExtractJob& job) { return path + ":" + listing.members[job.member].utf8_name; };
      for (size_t k = 0; k < chosen.size(); ++k) {
        ExtractJob& job = jobs[k];
        job.member = chosen[k];
        if (!outputs[k]) {
          job.refused = "the member name is not a safe path; not extracted";
          continue;
        }
        const auto [it, fresh] = claimed.try_emplace(folder + *outputs[k]);
        if (fresh) it->second = display(job);
        job.relative = &it->first;
        if (!fresh) {
          job.refused = "extracts to the same file as " + it->second + "; not extracted";
          continue;
        }
        job.write = true;
        ++writes;
      }
      bool made_folder = false;
      if (writes && !is_directory(request.out_dir)) {
        if (!make_directories(request.out_dir)) {
          for (size_t k = 0; k < jobs.size() && !jobs[k].write; ++k) reporter.failed({display(jobs[k]), jobs[k].refused});
          reporter.failed({request.out_dir, "the output folder cannot be made"});
          code = kExitFailed;
          return;
        }
        made_folder = true;
      }
      Outcomes outcomes(jobs.size());
      const ExtractWork work{listing, jobs, request, outcomes};
      // Unpacking is most of the work for a module that unpacks members, and the module keeps
      // one archive: workers, each with the archive open in a module of its own, take a run of
      // members each (the kernel makes the files of one folder one at a time, of several
      // folders at once). What each member gave is told in member order afterwards, as one
      // writer would have told it.
      const size_t workers = writes >= kMembersForWorkers && outcomes.shared()
                                 ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kExtractWorkers)
                                 : 1;
      if (workers == 1) {
        OutputTree tree = writes ? OutputTree::open(request.out_dir) : OutputTree();
        write_members(work, read, tree, 0, jobs.size());
      } else {
        const pid_t parent = ::getpid();
        run_tasks(
            workers, int(workers),
            [&](size_t t) {
              const size_t first = jobs.size() * t / workers, end = jobs.size() * (t + 1) / workers;
              if (::getpid() == parent) {
                OutputTree tree = OutputTree::open(request.out_dir);
                write_members(work, read, tree, first, end);
              } else {
                reopen_and_write(host, path, work, first, end);
              }
              return TaskOutcome::Done;
            },
            [&](size_t) { return path; },
            bar.shown() ? std::function<void(size_t)>([&](size_t) { bar.update(outcomes.finished()); }) : nullptr);
      }
      for (size_t k = 0; k < jobs.size(); ++k) {
        const ExtractJob& job = jobs[k];
        const std::optional<std::string> why = job.write ? outcomes.why(k) : job.refused;
        if (why) {
          reporter.failed({display(job), *why});
          code = kExitFailed;
          continue;
        }
        ++written;
        manifest.members.push_back({listing.members[job.member].name, *job.relative});
        if (request.verbose) reporter.note(archive::printable(path_join(request.out_dir, *job.relative)) + "\n");
      }
      // As when nothing was to be written: no folder for members that all failed.
      if (made_folder && manifest.members.empty()) {
        std::error_code ignored;
        std::filesystem::remove(request.out_dir, ignored);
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
