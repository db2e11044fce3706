/*
 * Each function here is a short run of POSIX calls that keeps nothing between calls and reports
 * failure through its result: false, nullopt or an empty string. An empty path stands for the
 * current directory in the listing and in folder_identity.
 */
#include "dir.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace kestel {

bool list_directory(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return false;
  const std::string base = dir.empty() ? "." : dir;
  struct stat self{}, parent{};
  // The parent of the root is the root itself, so "/" and "/.." give the same device and inode.
  // When either stat fails, ".." is listed.
  bool at_root = ::stat(base.c_str(), &self) == 0 && ::stat((base + "/..").c_str(), &parent) == 0 &&
                 self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
  out.push_back({".", true, false});
  if (!at_root) out.push_back({"..", true, false});
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    bool is_link = e->d_type == DT_LNK;
    // A file system may leave the type unknown, and a link's own type says nothing of its target.
    // stat follows the link, so a dangling one is listed as a link and not as a folder.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      const std::string path = path_join(base, name);
      struct stat st{};
      if (e->d_type == DT_UNKNOWN) is_link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({name, is_dir, name[0] == '.', is_link});
  }
  return true;
}

std::optional<FolderId> folder_identity(const std::string& path) {
  struct stat st{};
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<std::string> current_directory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

bool set_current_directory(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length must come from n.
  return std::string(buf, size_t(n));
}

}  // namespace kestel
