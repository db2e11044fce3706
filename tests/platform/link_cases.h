// The links a hostile output folder may already hold, for every writer that puts files into a
// folder: each case plants its link (or hard link) in the output folder, pointing at victims in
// a folder beside it, and tells which output path the writer is then asked to make. After the
// writer ran, victims_untouched() checks that nothing outside the output folder changed: same
// names, same bytes, same inodes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_text.h"

namespace link_cases {

struct LinkCase {
  const char* name;
  const char* output;       // the path the writer makes, relative to the output folder
  bool written;             // whether a file may appear at output (false: the writer must refuse)
};

// file: a symlink to a victim file; hard: a second name of a victim; folder: a symlink to the
// victims' folder on the output's path; dangling: a symlink to a name that does not exist yet;
// folder_last: a symlink to a folder at the output's name itself.
inline const std::vector<LinkCase>& cases() {
  static const std::vector<LinkCase> all = {
      {"file_symlink", "link2", true},
      {"hard_link", "hard", true},
      {"folder_symlink", "evil/x", false},
      {"dangling_symlink", "dangle", true},
      {"folder_symlink_last", "dirlink", true},
      {"folder_symlink_deep", "sub/evil/x", false},
  };
  return all;
}

struct Snapshot {
  std::map<std::string, std::pair<ino_t, std::string>> files;  // name -> inode, bytes
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot snapshot(const std::string& dir) {
  Snapshot s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st{};
    lstat(e.path().c_str(), &st);
    std::string bytes = S_ISREG(st.st_mode) ? get(e.path().string()) : std::string("<not a file>");
    s.files[std::filesystem::relative(e.path(), dir).string()] = {st.st_ino, bytes};
  }
  return s;
}

// A victims' folder "outside" beside an output folder "out" under base, with every link of the
// table planted in out. suffix follows each case's file name, for writers that name their
// outputs after their inputs (the case's output is then its output with the suffix). The
// snapshot of outside is taken when everything is in place.
class Planted {
 public:
  explicit Planted(const std::string& base, const std::string& suffix = "")
      : out_(base + "/out"), outside_(base + "/outside"), suffix_(suffix) {
    std::filesystem::create_directories(out_ + "/sub");
    std::filesystem::create_directories(outside_);
    put(outside_ + "/victim", "victim bytes");
    put(outside_ + "/hardvictim", "hard victim bytes");
    EXPECT_EQ(symlink("../outside/victim", (out_ + "/link2" + suffix).c_str()), 0);
    EXPECT_EQ(link((outside_ + "/hardvictim").c_str(), (out_ + "/hard" + suffix).c_str()), 0);
    EXPECT_EQ(symlink("../outside", (out_ + "/evil").c_str()), 0);
    EXPECT_EQ(symlink("../../outside", (out_ + "/sub/evil").c_str()), 0);
    EXPECT_EQ(symlink("../outside/new", (out_ + "/dangle" + suffix).c_str()), 0);
    EXPECT_EQ(symlink("../outside", (out_ + "/dirlink" + suffix).c_str()), 0);
    before_ = snapshot(outside_);
  }

  const std::string& out() const { return out_; }
  const std::string& outside() const { return outside_; }
  bool victims_untouched() const { return snapshot(outside_) == before_; }

  // After a writer made c.output: a plain file (with content, unless null) where it was to be
  // written, and nothing changed outside where it was to be refused.
  void expect_outcome(const LinkCase& c, const char* content) const {
    const std::string path = out_ + "/" + c.output + suffix_;
    struct stat st{};
    if (c.written) {
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name << ": the link was written through, not replaced";
      EXPECT_EQ(st.st_nlink, 1u) << c.name;
      if (content) {
        EXPECT_EQ(get(path), content) << c.name;
      }
    }
    EXPECT_TRUE(victims_untouched()) << c.name << ": something outside the output folder changed";
  }

 private:
  std::string out_, outside_, suffix_;
  Snapshot before_;
};

}  // namespace link_cases
