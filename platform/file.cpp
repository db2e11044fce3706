/*
 * Wraps POSIX descriptors and mappings in owners that release them on destruction, with helpers
 * that work on paths beside them. A File holds one descriptor, or -1 when not open, and moving it
 * empties the source, so each descriptor has one owner. MappedFile::map goes through File to open,
 * check and measure the file, then either maps its pages or reads them into memory of its own.
 * Either way the result is released by the same munmap. Failures come back as values, and errno is
 * left as the system call set it in the simple wrappers.
 */
#include "file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace kestel {

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak. The
    // self-assignment test keeps that close from hitting the descriptor about to be taken.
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
  // The type is asked of the open descriptor and not of the path, so what is checked is what will
  // be read, even if the name is given to another file meanwhile. On refusal the destructor of f
  // closes it.
  if (!f || ::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return File();
  // O_NONBLOCK was wanted for the opening alone. The other status flags are read first so that
  // they are kept.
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

// Loops because one read may bring less than asked. With 60 bytes left and n = 100 the result is
// 60, so a short count means the end of the file. An error after some bytes gives -1, and the
// count so far is lost.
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
    // A signal that arrives before anything is written is no failure, so the same bytes are tried
    // again.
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
  // Forgotten even when close reports an error: Linux has released the number by then, and a
  // second close could hit a descriptor opened since. Closing a File that is not open succeeds, so
  // the destructor may follow an explicit close.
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

// The reason goes to error when the caller gave one, and success sets it to None. The file is
// closed on return, which leaves a mapping intact.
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
  // Matters where size_t has 32 bits and a file can be larger than the address space.
  if (uint64_t(size) > SIZE_MAX) return fail(MapError::Map);
  void* p = MAP_FAILED;
  if (mode == MapMode::Copy) {
    // Anonymous memory, so that unmap() frees either kind alike.
    p = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return fail(MapError::Map);
    uint8_t probe = 0;
    // Three checks that the size held still. For a file measured at 10 bytes, a cut to 8 makes the
    // first read short, and growth to 12 lets the probe read a byte. The last compares the size
    // once more.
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

// Clearing both fields makes a second call harmless, as when the destructor runs after an explicit
// unmap.
void MappedFile::unmap() {
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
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
  // EEXIST alone is not enough, because a plain file may hold the name.
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path));
}

bool make_directories(const std::string& path) {
  if (path.empty()) return false;
  // Starts at 1 so that the root slash is not taken for a folder: "/srv/a/b" tries "/srv",
  // "/srv/a", then the whole path. Results for parents are ignored, since a parent still missing
  // makes the last call fail.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' && path[i - 1] != '/') make_directory(path.substr(0, i));
  return make_directory(path);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

FileStamp file_stamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Seconds and nanoseconds join in one number: 2 s and 5 ns give 2000000005.
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool same_file(const std::string& path, const File& file) {
  // An inode number is unique only within its device, so both must match.
  struct stat a{}, b{};
  return file.is_open() && ::stat(path.c_str(), &a) == 0 && ::fstat(file.fd(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void use_oem_file_names() {}

}  // namespace kestel
