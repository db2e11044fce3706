/*
 * Writes files and makes folders below one root folder, taking paths relative to it. A path is
 * first split and refused if a component is "..", then its folders are opened one at a time from
 * the descriptor before, made when missing, and refused when they are links. The last folder
 * reached stays open in the tree as a starting point for the next call. The file is then made in
 * that folder by descriptor and name, so a rename of the folders above does not redirect it.
 * Failures pass through fail(), which keeps the latest one for error_text().
 */
#include "file_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace kestel {
namespace {

// Folders are only walked through, never read: a path descriptor is enough where there is one.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Here a folder must be readable as well as searchable to be walked through.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Takes the descriptor by reference to mark it closed, so that repeated calls do nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool write_fd(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, as going on would loop forever without progress.
    if (w <= 0) return false;
    p += w;
    size -= size_t(w);
  }
  return true;
}

// Calls f for each component of a relative path that names something: empty and "." ones are
// passed over. False, at once, when f is.
template <typename F>
bool each_component(std::string_view path, F f) {
  // For "a//./b" f sees "a" and "b". A ".." is passed on like a name, so callers have to refuse it
  // themselves.
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != "." && !f(part)) return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

OutputTree::~OutputTree() {
  close_fd(cached_);
  close_fd(root_);
}

OutputTree::OutputTree(OutputTree&& other) noexcept { *this = std::move(other); }

OutputTree& OutputTree::operator=(OutputTree&& other) noexcept {
  if (this != &other) {
    close_fd(cached_);
    close_fd(root_);
    // Taking the descriptors leaves -1 behind, so the other tree's destructor closes nothing. The
    // cached path must move along with its descriptor, since one describes the other.
    root_ = std::exchange(other.root_, -1);
    cached_ = std::exchange(other.cached_, -1);
    cached_path_ = std::move(other.cached_path_);
    root_path_ = std::move(other.root_path_);
    protected_dev_ = other.protected_dev_;
    protected_ino_ = other.protected_ino_;
    has_protected_ = other.has_protected_;
    last_ = other.last_;
    sys_error_ = other.sys_error_;
  }
  return *this;
}

OutputTree OutputTree::open(const std::string& root) {
  OutputTree tree;
  // The root is the caller's to choose, so a link naming it is followed.
  tree.root_ = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The tree is returned even so, with the reason ready for error_text().
  if (tree.root_ < 0) tree.fail(OutputError::Root, errno);
  return tree;
}

void OutputTree::protect(const File& file) {
  struct stat st{};
  // The file is remembered by device and inode, so another hard link to it is recognised too. A
  // file that is not open, or cannot be examined, lifts the protection.
  has_protected_ = file.is_open() && ::fstat(file.fd(), &st) == 0;
  protected_dev_ = st.st_dev;
  protected_ino_ = st.st_ino;
}

// Returns its argument so that callers can record and return in one statement. Success does not
// clear the record.
OutputError OutputTree::fail(OutputError error, int sys_error) {
  last_ = error;
  sys_error_ = sys_error;
  return error;
}

std::string OutputTree::error_text() const {
  return output_error_text(last_, sys_error_ ? std::strerror(sys_error_) : "");
}

// Returns root_ or cached_, or -1 with error set. The tree keeps ownership: the caller must not
// close the result, nor use it after another walk, which may close it. Folders made before a
// failure stay, and the cache is then unchanged.
int OutputTree::open_folders(std::string_view relative, OutputError& error) {
  // Members come in folder order as a rule, so the last folder walked is usually the next one
  // or its parent.
  int from = root_;
  std::string_view rest = relative;
  // The slash test stops a match inside a name. With "docs" cached, "docs/img" walks only "img"
  // from there, while "docs2" starts again at the root.
  if (cached_ >= 0 && (relative == cached_path_ ||
                       (relative.size() > cached_path_.size() && relative.substr(0, cached_path_.size()) == cached_path_ &&
                        relative[cached_path_.size()] == '/'))) {
    if (relative.size() == cached_path_.size()) return cached_;
    from = cached_;
    rest = relative.substr(cached_path_.size() + 1);
  }
  int dir = from;
  error = OutputError::None;
  const bool walked = each_component(rest, [&](std::string_view part) {
    const std::string name(part);
    int next = ::openat(dir, name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means that something took the name after the first try. The second openat decides
      // whether it is a real folder.
      if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = fail(OutputError::Folder, errno);
        return false;
      }
      next = ::openat(dir, name.c_str(), kFolderFlags);
    }
    if (next < 0) {
      // O_NOFOLLOW with O_DIRECTORY: a link gives ELOOP (or ENOTDIR), a file ENOTDIR.
      error = errno == ELOOP || errno == ENOTDIR ? fail(OutputError::LinkOnPath, errno)
                                                 : fail(OutputError::Folder, errno);
      return false;
    }
    // Folders between are closed as the walk passes them, but from belongs to the tree and has to
    // survive a failed walk.
    if (dir != from) ::close(dir);
    dir = next;
    return true;
  });
  if (!walked) {
    if (dir != from) ::close(dir);
    return -1;
  }
  // No component was left to walk, as for a file directly in the root, so there is nothing new to
  // cache.
  if (dir == from) return from;
  // The old cached folder is closed exactly once, whether the walk began at it or at the root,
  // before its place is taken.
  if (from != cached_) close_fd(cached_);
  else ::close(from);
  cached_ = dir;
  cached_path_ = std::string(relative);
  return dir;
}

// Splits "/docs/a/b.txt" into the folders "docs/a" and the name "b.txt", then opens the folders.
// Leading slashes are dropped, so an absolute path also lands below the root. The name is a view
// into the caller's text and lives no longer than that.
int OutputTree::folder_of(std::string_view relative, std::string_view& name, OutputError& error) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const size_t slash = relative.rfind('/');
  name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  std::string_view folders = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  while (!folders.empty() && folders.back() == '/') folders.remove_suffix(1);
  // "docs/" has an empty last part and so names no file. All of this is settled before the walk,
  // so a refused path makes no folders.
  bool leaves = name == ".." || name.empty() || name == ".";
  each_component(relative, [&](std::string_view part) {
    leaves = leaves || part == "..";
    return !leaves;
  });
  if (leaves) {
    error = fail(OutputError::Name);
    return -1;
  }
  return open_folders(folders, error);
}

OutputError OutputTree::make_folders(std::string_view relative) {
  if (!is_open()) return fail(OutputError::Root, EBADF);
  bool leaves = false;
  each_component(relative, [&](std::string_view part) {
    leaves = part == "..";
    return !leaves;
  });
  if (leaves) return fail(OutputError::Name);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  // With the outer slashes gone, "a/b/" is cached as "a/b", the form in which folder_of asks for
  // it. An empty path is the root and succeeds.
  OutputError error = OutputError::None;
  return open_folders(relative, error) >= 0 ? OutputError::None : error;
}

OutputError OutputTree::may_replace(int dir, const std::string& name) {
  struct stat st{};
  // Looks at a link itself, not its target: unlinking removes just the link, so one that leads to
  // the protected file may be replaced.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return OutputError::None;  // gone since
  if (S_ISDIR(st.st_mode)) return fail(OutputError::IsFolder);
  if (has_protected_ && st.st_dev == protected_dev_ && st.st_ino == protected_ino_)
    return fail(OutputError::Protected);
  return OutputError::None;
}

OutputError OutputTree::write(std::string_view relative, const void* data, size_t size, Existing existing,
                              Appear appear) {
  if (!is_open()) return fail(OutputError::Root, EBADF);
  std::string_view name;
  OutputError error = OutputError::None;
  const int dir = folder_of(relative, name, error);
  if (dir < 0) return error;
  return make_file(dir, std::string(name), data, size, existing, appear);
}

OutputError OutputTree::make_room(std::string_view relative) {
  if (!is_open()) return fail(OutputError::Root, EBADF);
  std::string_view name;
  OutputError error = OutputError::None;
  const int dir = folder_of(relative, name, error);
  if (dir < 0) return error;
  const std::string file(name);
  if (OutputError e = may_replace(dir, file); e != OutputError::None) return e;
  // A name that is already free is the result wanted, hence ENOENT passes. Missing folders on the
  // way have been made by then.
  if (::unlinkat(dir, file.c_str(), 0) != 0 && errno != ENOENT) return fail(OutputError::Create, errno);
  return OutputError::None;
}

OutputError OutputTree::make_file(int dir, const std::string& name, const void* data, size_t size,
                                  Existing existing, Appear appear) {
  // Makes room under name for a new file, or says why not.
  auto clear_name = [&]() -> OutputError {
    // Called only after EEXIST, so Keep refuses without removing anything, and the lookup merely
    // picks the more exact error.
    if (existing == Existing::Keep) {
      struct stat st{};
      const bool folder = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      return fail(folder ? OutputError::IsFolder : OutputError::Exists);
    }
    if (OutputError e = may_replace(dir, name); e != OutputError::None) return e;
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return fail(OutputError::Create, errno);
    return OutputError::None;
  };

#ifdef O_TMPFILE
  if (appear == Appear::Whole) {
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Where the file system has no unnamed files, the open fails and the file is made under its
    // name further down.
    if (fd >= 0) {
      if (!write_fd(fd, data, size)) {
        const int why = errno;
        ::close(fd);
        return fail(OutputError::Write, why);
      }
      // Linking by the descriptor's /proc name needs no privilege (AT_EMPTY_PATH would), and
      // linkat never replaces nor follows what is at the new name.
      char link[40];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      // The /proc entry is itself a link, so AT_SYMLINK_FOLLOW is needed to reach the open file
      // behind it. The name appears only now, with all the data written.
      int linked = ::linkat(AT_FDCWD, link, dir, name.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == EEXIST) {
        if (OutputError e = clear_name(); e != OutputError::None) {
          ::close(fd);
          return e;
        }
        linked = ::linkat(AT_FDCWD, link, dir, name.c_str(), AT_SYMLINK_FOLLOW);
      }
      // Saved before close, which may overwrite errno.
      const int why = errno;
      const bool closed = ::close(fd) == 0;
      if (linked == 0 && closed) return OutputError::None;
      if (linked == 0) {
        ::unlinkat(dir, name.c_str(), 0);
        return fail(OutputError::Write, errno);
      }
      // Without /proc the file is written again under its name below.
      if (why != ENOENT) return fail(OutputError::Create, why);
    }
  }
#else
  (void)appear;
#endif

  // O_EXCL makes the open fail on anything at the name, a dangling link included, so existing
  // contents are not truncated or written through.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags, 0666);
  // The old file goes only once the name proves taken. There is one retry, and if the name is
  // taken again the result is a Create error.
  if (fd < 0 && errno == EEXIST) {
    if (OutputError e = clear_name(); e != OutputError::None) return e;
    fd = ::openat(dir, name.c_str(), flags, 0666);
  }
  if (fd < 0) return fail(OutputError::Create, errno);
  bool ok = write_fd(fd, data, size);
  int why = errno;
  // Some file systems report a failed write only at close. An earlier write error keeps its own
  // errno as the cause.
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (ok) return OutputError::None;
  ::unlinkat(dir, name.c_str(), 0);
  return fail(OutputError::Write, why);
}

}  // namespace kestel
