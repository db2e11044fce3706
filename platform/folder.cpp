// The folder seam on POSIX systems: descriptors and the *at calls.
#include "folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace kestel::os {

struct Access {
  static int& fd(Folder& f) { return f.fd_; }
  static int fd(const Folder& f) { return f.fd_; }
};

namespace {

// Folders are only walked through, never read: a path descriptor is enough where there is one.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

Folder adopt(int fd) {
  Folder f;
  Access::fd(f) = fd;
  return f;
}

int dfd(const Folder& dir) { return Access::fd(dir); }

Entry entry_from(const struct stat& st) {
  Entry e;
  e.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : S_ISLNK(st.st_mode) ? Kind::Link : Kind::Other;
  e.volume = uint64_t(st.st_dev);
  e.index = uint64_t(st.st_ino);
  e.mode = uint32_t(st.st_mode & 07777);
  e.size = int64_t(st.st_size);
  return e;
}

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool Folder::is_open() const { return fd_ >= 0; }

int last_error() { return errno; }

std::string error_text(int error) { return std::strerror(error); }

int closed_error() { return EBADF; }

bool is_permission_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

Folder open_folder(const std::string& path) {
  return adopt(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Folder current_folder() {
  // Only to go back to: a path descriptor needs no right to read the folder.
  return adopt(::open(".", kFolderFlags));
}

At open_folder_at(const Folder& dir, const std::string& name, Folder& out) {
  const int fd = ::openat(dfd(dir), name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd >= 0) {
    out = adopt(fd);
    return At::Opened;
  }
  // O_NOFOLLOW with O_DIRECTORY: a link gives ELOOP (or ENOTDIR), a file ENOTDIR.
  if (errno == ENOENT) return At::Missing;
  return errno == ELOOP || errno == ENOTDIR ? At::NotAFolder : At::Failed;
}

bool make_folder_at(const Folder& dir, const std::string& name) {
  return ::mkdirat(dfd(dir), name.c_str(), 0777) == 0 || errno == EEXIST;
}

Entry entry_at(const Folder& dir, const std::string& name, bool follow) {
  struct stat st{};
  if (::fstatat(dfd(dir), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return {};
  return entry_from(st);
}

void copy_mode(const File& file, const Entry& like) {
  if (file.is_open()) ::fchmod(file.fd(), mode_t(like.mode));
}

Entry entry_of(const File& file) {
  struct stat st{};
  if (!file.is_open() || ::fstat(file.fd(), &st) != 0) return {};
  return entry_from(st);
}

bool read_link_at(const Folder& dir, const std::string& name, std::string& to) {
  struct stat st{};
  if (::fstatat(dfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
  const ssize_t n = ::readlinkat(dfd(dir), name.c_str(), buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) return false;
  to.assign(buf.data(), size_t(n));
  return true;
}

bool remove_at(const Folder& dir, const std::string& name) { return ::unlinkat(dfd(dir), name.c_str(), 0) == 0; }

File create_at(const Folder& dir, const std::string& name, bool& exists, const Entry* like) {
  const int fd = ::openat(dfd(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  exists = fd < 0 && errno == EEXIST;
  if (fd >= 0 && like) ::fchmod(fd, mode_t(like->mode));
  return File::adopt(fd);
}

File open_at(const Folder& dir, const std::string& name) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  return File::adopt(::openat(dfd(dir), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

File create_unnamed_at(const Folder& dir) {
#ifdef O_TMPFILE
  return File::adopt(::openat(dfd(dir), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
#else
  (void)dir;
  errno = EOPNOTSUPP;
  return File();
#endif
}

bool link_at(const File& unnamed, const Folder& dir, const std::string& name, bool& exists, bool& unsupported) {
  // Linking by the descriptor's /proc name needs no privilege (AT_EMPTY_PATH would), and
  // linkat never replaces nor follows what is at the new name.
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", unnamed.fd());
  const bool linked = ::linkat(AT_FDCWD, link, dfd(dir), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  exists = !linked && errno == EEXIST;
  unsupported = !linked && errno == ENOENT;  // no /proc
  return linked;
}

bool rename_at(const Folder& dir, const std::string& from, const std::string& to, bool replace, bool /*write_through*/,
               bool& exists) {
  exists = false;
  if (replace) return ::renameat(dfd(dir), from.c_str(), dfd(dir), to.c_str()) == 0;
  // A second name never replaces what has it; the first then goes.
  if (::linkat(dfd(dir), from.c_str(), dfd(dir), to.c_str(), 0) != 0) {
    exists = errno == EEXIST;
    return false;
  }
  ::unlinkat(dfd(dir), from.c_str(), 0);
  return true;
}

bool enter(const Folder& dir) { return ::fchdir(dfd(dir)) == 0; }

bool names_elsewhere(std::string_view) { return false; }

bool names_device(std::string_view) { return false; }

void random_bytes(uint8_t* out, size_t n) {
  if (::getrandom(out, n, 0) == ssize_t(n)) return;
  // Only the unpredictability suffers; exclusive creation keeps its users sound.
  static std::atomic<uint64_t> counter{0};
  uint64_t mix = uint64_t(::getpid()) << 32 ^ uint64_t(counter++) ^ uint64_t(uintptr_t(out));
  for (size_t i = 0; i < n; ++i) {
    mix = mix * 6364136223846793005u + 1442695040888963407u;
    out[i] = uint8_t(mix >> 56);
  }
}

}  // namespace kestel::os
