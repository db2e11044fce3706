#include "file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

File File::open_regular(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!f || ::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return File();
  int flags = ::fcntl(f.fd_, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd_, F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

File File::open_read_write(const std::string& path) {
  return File(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

File File::create(const std::string& path) {
  return File(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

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

MappedFile MappedFile::map(const std::string& path, MapError* error) {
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
  void* p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, f.fd(), 0);
  if (p == MAP_FAILED) return fail(MapError::Map);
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

ReplaceError replace_file(const std::string& path, const void* data, size_t size, Durability durability) {
  std::string temp = path + ".kestel-new";
  for (int i = 0; file_exists(temp); ++i) temp = path + ".kestel-new" + std::to_string(i);
  File f = File::create(temp);
  if (!f) return ReplaceError::Create;
  struct stat old{};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(f.fd(), old.st_mode & 07777);  // keep its mode
  bool ok = f.write_all(data, size) && (durability == Durability::Unsynced || f.sync());
  ok = f.close() && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return ReplaceError::None;
  ::unlink(temp.c_str());
  return ReplaceError::Write;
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

}  // namespace kestel
