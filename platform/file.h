// Files and read-only mappings behind small RAII classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace kestel {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File open_read(const std::string& path);
  // For reading a regular file only: never waits on a FIFO, refuses directories and devices.
  static File open_regular(const std::string& path);
  // The same, refusing a name that is itself a link, so that a file put beside another as its
  // companion cannot lead to any file elsewhere.
  static File open_regular_no_link(const std::string& path);
  static File open_read_write(const std::string& path);
  static File create(const std::string& path);  // created or truncated, read-write
  // A file without a name in the folder dir (closed is its end); not open where the file
  // system cannot make one.
  static File create_unnamed(const std::string& dir);
  // Takes over an open descriptor (-1: not open).
  static File adopt(int fd);

  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }
  int fd() const { return fd_; }

  int64_t size() const;  // -1 on failure
  bool seek(int64_t offset);
  // Reads up to n bytes; returns the count read, -1 on failure.
  int64_t read(void* buf, size_t n);
  // Writes all n bytes (retrying short writes); false on any failure, such as a full disk.
  bool write_all(const void* buf, size_t n);
  bool truncate(int64_t length);
  bool sync();
  bool close();  // false when the final close reports a write failure

 private:
  explicit File(int fd) : fd_(fd) {}
  static File open_regular_with(const std::string& path, int flags);
  int fd_ = -1;
};

// A read-only mapping of a whole regular file. An empty file cannot be mapped: map() then fails with
// MapError::Empty.
enum class MapError { None, Open, Empty, Map, Changed };

// Shared: the file's pages themselves; a file cut short by another program while it is mapped
// kills the reader (SIGBUS) when it touches the lost pages. Copy: the bytes read into memory of
// the process's own, for readers that must outlive such a change; a file whose size changes
// while it is read fails with MapError::Changed.
enum class MapMode { Shared, Copy };

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  static MappedFile map(const std::string& path, MapError* error = nullptr, MapMode mode = MapMode::Shared);

  bool is_mapped() const { return data_ != nullptr; }
  explicit operator bool() const { return is_mapped(); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  ByteView view() const { return {data_, size_}; }
  void unmap();

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Whole-file helpers; read_file reads regular files only.
bool read_file(const std::string& path, std::vector<uint8_t>& out);

bool file_exists(const std::string& path);
// Anything at the name, a dangling link too: what an exclusive create would fail on.
bool name_taken(const std::string& path);
bool is_directory(const std::string& path);
int64_t file_size(const std::string& path);  // -1 when it cannot be read
bool make_directory(const std::string& path);  // true also when it already exists
bool make_directories(const std::string& path);  // every missing parent too
bool remove_file(const std::string& path);

// What tells a file's versions apart for caches: its identity, size and modification time.
// exists is false, and the rest zero, for anything but a regular file.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;  // the volume
  uint64_t index = 0;   // the file on that volume
  int64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::string& path);

// Whether path names the very file that file has open (the same file on the same volume,
// whatever name or link leads to it).
bool same_file(const std::string& path, const File& file);

// Makes the file functions take 8-bit names as OEM text (Windows); nothing elsewhere, where
// names are bytes.
void use_oem_file_names();

}  // namespace kestel
