#include "file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace kestel {

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File File::open_read(const std::string& path) { return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

File File::open_regular(const std::string& path) { return open_regular_with(path, 0); }

File File::open_regular_no_link(const std::string& path) { return open_regular_with(path, O_NOFOLLOW); }

File File::open_regular_with(const std::string& path, int flags) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
  struct stat st{};
  if (!f || ::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return File();
  int status = ::fcntl(f.fd_, F_GETFL);
  if (status >= 0) ::fcntl(f.fd_, F_SETFL, status & ~O_NONBLOCK);
  return f;
}

File File::open_read_write(const std::string& path) {
  return File(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

File File::create(const std::string& path) {
  return File(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

File File::adopt(int fd) { return File(fd < 0 ? -1 : fd); }

File File::create_unnamed(const std::string& dir) {
#ifdef O_TMPFILE
  return File(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
#else
  (void)dir;
  return File();
#endif
}

int64_t File::size() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool File::seek(int64_t offset) { return fd_ >= 0 && ::lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset); }

int64_t File::read(void* buf, size_t n) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd_, static_cast<char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

bool File::write_all(const void* buf, size_t n) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool File::truncate(int64_t length) { return fd_ >= 0 && length >= 0 && ::ftruncate(fd_, off_t(length)) == 0; }

bool File::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool File::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

MappedFile::~MappedFile() { unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile MappedFile::map(const std::string& path, MapError* error, MapMode mode) {
  auto fail = [&](MapError e) {
    if (error) *error = e;
    return MappedFile();
  };
  File f = File::open_regular(path);
  if (!f) return fail(MapError::Open);
  int64_t size = f.size();
  if (size < 0) return fail(MapError::Open);
  if (size == 0) return fail(MapError::Empty);
  if (uint64_t(size) > SIZE_MAX) return fail(MapError::Map);
  void* p = MAP_FAILED;
  if (mode == MapMode::Copy) {
    // Anonymous memory, so that unmap() frees either kind alike.
    p = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return fail(MapError::Map);
    uint8_t probe = 0;
    const bool whole = f.read(p, size_t(size)) == size && f.read(&probe, 1) == 0 && f.size() == size;
    ::mprotect(p, size_t(size), PROT_READ);
    if (!whole) {
      ::munmap(p, size_t(size));
      return fail(MapError::Changed);
    }
  } else {
    p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, f.fd(), 0);
    if (p == MAP_FAILED) return fail(MapError::Map);
  }
  MappedFile m;
  m.data_ = static_cast<const uint8_t*>(p);
  m.size_ = size_t(size);
  if (error) *error = MapError::None;
  return m;
}

void MappedFile::unmap() {
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  File f = File::open_regular(path);
  if (!f) return false;
  int64_t size = f.size();
  if (size < 0) return false;
  out.resize(size_t(size));
  int64_t got = f.read(out.data(), out.size());
  if (got < 0) {
    out.clear();
    return false;
  }
  out.resize(size_t(got));
  return true;
}

bool write_file_replacing(const std::string& path, const void* data, size_t size, Durability durability) {
  return replace_file(path, data, size, durability) == ReplaceError::None;
}

namespace {

constexpr int kMaxLinkHops = 40;  // as the system's own limit on links in a path

// A scratch name no one can guess ahead of a save, so none can be planted for it.
std::string scratch_name() {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint8_t bytes[12] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
    // Only the unpredictability suffers; exclusive creation still keeps the save sound.
    static std::atomic<uint64_t> counter{0};
    const uint64_t mix = uint64_t(::getpid()) << 32 ^ uint64_t(counter++) ^ uint64_t(uintptr_t(bytes));
    std::memcpy(bytes, &mix, sizeof mix);
  }
  std::string name = ".kestel-save-";
  for (uint8_t b : bytes) name += digits[b % 36];
  return name;
}

bool write_at_start(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  off_t at = 0;
  while (size > 0) {
    ssize_t w = ::pwrite(fd, p, size, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    at += w;
    size -= size_t(w);
  }
  return true;
}

// The folder cannot take a scratch file: the target is rewritten through its own name, with
// its old bytes kept to put back if the new ones do not all go in.
ReplaceError rewrite_in_place(int dir, const std::string& name, const struct stat& old, const void* data,
                              size_t size, Durability durability) {
  File f = File::adopt(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now{};
  if (!f || ::fstat(f.fd(), &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino ||
      !S_ISREG(now.st_mode))
    return ReplaceError::Create;
  std::vector<uint8_t> before;
  try {
    before.resize(size_t(now.st_size));
  } catch (const std::bad_alloc&) {
    return ReplaceError::Create;
  }
  if (f.read(before.data(), before.size()) != int64_t(before.size())) return ReplaceError::Create;
  if (write_at_start(f.fd(), data, size) && ::ftruncate(f.fd(), off_t(size)) == 0 &&
      (durability == Durability::Unsynced || f.sync()))
    return f.close() ? ReplaceError::None : ReplaceError::Write;
  write_at_start(f.fd(), before.data(), before.size());
  if (::ftruncate(f.fd(), off_t(before.size())) == 0) f.sync();
  return ReplaceError::Write;
}

bool cannot_write_folder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

ReplaceError replace_in(int dir, const std::string& name, const struct stat* old, const void* data, size_t size,
                        Durability durability, bool may_be_unnamed = true) {
  std::string scratch;
  int fd = -1;
  bool unnamed = false;
#ifdef O_TMPFILE
  if (may_be_unnamed) fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  unnamed = fd >= 0;
  if (may_be_unnamed && !unnamed && old && cannot_write_folder(errno)) return rewrite_in_place(dir, name, *old, data, size, durability);
#endif
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    scratch = scratch_name();
    fd = ::openat(dir, scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      if (old && cannot_write_folder(errno)) return rewrite_in_place(dir, name, *old, data, size, durability);
      return ReplaceError::Create;
    }
  }
  if (fd < 0) return ReplaceError::Create;
  File f = File::adopt(fd);
  auto drop = [&] {
    if (!scratch.empty()) ::unlinkat(dir, scratch.c_str(), 0);
    return ReplaceError::Write;
  };
  if (old) ::fchmod(f.fd(), old->st_mode & 07777);
  if (!f.write_all(data, size) || (durability == Durability::Synced && !f.sync())) return drop();
  if (unnamed) {
    // The whole file gets a name only now, so a killed save leaves nothing behind; linkat
    // never follows nor replaces what is at the new name.
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", f.fd());
    for (int tries = 0; tries < 100; ++tries) {
      scratch = scratch_name();
      if (::linkat(AT_FDCWD, link, dir, scratch.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST) {
        // Without /proc: write again under a named scratch file.
        f.close();
        return replace_in(dir, name, old, data, size, durability, false);
      }
      scratch.clear();
    }
    if (scratch.empty()) return ReplaceError::Write;
  }
  if (!f.close()) return drop();
  if (::renameat(dir, scratch.c_str(), dir, name.c_str()) != 0) return drop();
  return ReplaceError::None;
}

}  // namespace

ReplaceError replace_file(const std::string& path, const void* data, size_t size, Durability durability) {
  std::string target = path;
  bool through_link = false;
  for (int hops = 0;; ++hops) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return ReplaceError::NotRegular;
    File dir = File::adopt(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return ReplaceError::Create;
    struct stat st{};
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ReplaceError::Create;
      // A link to nothing is refused: following it could make a file anywhere.
      if (through_link) return ReplaceError::NotRegular;
      return replace_in(dir.fd(), name, nullptr, data, size, durability);
    }
    if (S_ISREG(st.st_mode)) return replace_in(dir.fd(), name, &st, data, size, durability);
    if (!S_ISLNK(st.st_mode) || hops >= kMaxLinkHops) return ReplaceError::NotRegular;
    // The file the link points to is saved, so the link keeps working.
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return ReplaceError::Create;
    const std::string to(buf.data(), size_t(n));
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
    through_link = true;
  }
}

const char* replace_error_text(ReplaceError error) {
  switch (error) {
    case ReplaceError::None: return "";
    case ReplaceError::Create: return "cannot be created";
    case ReplaceError::Write: return "cannot be written";
    case ReplaceError::NotRegular: return "is not a regular file (a folder, device, FIFO or link to nothing); not replaced";
  }
  return "";
}

bool write_new_file(const std::string& path, const void* data, size_t size, Durability durability) {
  const size_t slash = path.rfind('/');
  File f = File::create_unnamed(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  if (!f || !f.write_all(data, size) || (durability == Durability::Synced && !f.sync())) return false;
  // Linking an unnamed file by its descriptor through /proc needs no privilege (AT_EMPTY_PATH
  // would); linkat never replaces an existing name.
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", f.fd());
  return ::linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 && f.close();
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool name_taken(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t file_size(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool make_directory(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path));
}

bool make_directories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' && path[i - 1] != '/') make_directory(path.substr(0, i));
  return make_directory(path);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

FileStamp file_stamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool same_file(const std::string& path, const File& file) {
  struct stat a{}, b{};
  return file.is_open() && ::stat(path.c_str(), &a) == 0 && ::fstat(file.fd(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void use_oem_file_names() {}

}  // namespace kestel
