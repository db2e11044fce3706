// Files and mappings on Windows. A File holds a C runtime descriptor wrapped around a Win32
// handle, so that the class keeps one shape on every platform; all I/O goes through the handle,
// in binary, and the descriptor only carries it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "dir.h"
#include "file.h"

namespace kestel {
namespace {

// The handle still belongs to the descriptor, so callers use it but must not close it. A closed
// File's -1 becomes INVALID_HANDLE_VALUE without reaching _get_osfhandle.
HANDLE handle_of(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : HANDLE(_get_osfhandle(fd)); }

// Others may read, write, rename and delete what we have open, as on POSIX systems.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Takes over h whatever happens: on success _close on the descriptor closes the handle too, and on
// failure it is closed here. Callers must not touch h afterwards. A failed open passes straight
// through as -1, which makes a closed File.
int wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(intptr_t(h), _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// Flags given by a caller replace FILE_ATTRIBUTE_NORMAL rather than adding to it. Failure is
// INVALID_HANDLE_VALUE, not null.
HANDLE open_handle(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The type is asked first because consoles and pipes open like files but have no disk information
// to read.
bool is_regular(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD attributes(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
}

bool write_handle(HANDLE h, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    // WriteFile counts in a DWORD, so large buffers go in pieces of at most 1 GiB: 2.5 GiB is sent
    // as 1, 1 and 0.5.
    DWORD chunk = DWORD(std::min<size_t>(n, 1u << 30)), put = 0;
    // A success that wrote nothing counts as failure, or the loop would never end.
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

// FILETIME counts steps of 100 ns, so 10,000,000 of them, one second, become 1,000,000,000. The
// zero point stays at 1601, not the Unix epoch.
int64_t filetime_ns(const FILETIME& t) {
  return int64_t((uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 100);
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The result of this close is lost; a caller that needs it must call close() before assigning.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File File::open_read(const std::string& path) {
  return File(wrap(open_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING)));
}

// The check is made on the open handle, not on the path, so the file checked is the file read even
// if the name is changed meanwhile.
File File::open_regular(const std::string& path) {
  HANDLE h = open_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE && !is_regular(h)) {
    CloseHandle(h);
    return File();
  }
  return File(wrap(h));
}

// Only the last part of the path is guarded: links among the folders before it are still followed.
File File::open_regular_no_link(const std::string& path) {
  // The reparse point itself is opened, so that a link is seen as one and refused.
  HANDLE h = open_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h != INVALID_HANDLE_VALUE && (!is_regular(h) || !GetFileInformationByHandle(h, &info) ||
                                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    return File();
  }
  return File(wrap(h));
}

File File::open_read_write(const std::string& path) {
  return File(wrap(open_handle(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING)));
}

// A file already at the name is emptied, unlike in create_unnamed, where CREATE_NEW refuses it.
File File::create(const std::string& path) {
  // Written without sharing, as an output file is made; readers come once it is closed.
  return File(wrap(open_handle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS)));
}

// The File owns fd from here on and closes it. Any negative value is stored as -1.
File File::adopt(int fd) { return File(fd < 0 ? -1 : fd); }

File File::create_unnamed(const std::string& dir) {
  // Windows has no file without a name; a scratch file that goes when it is closed is the
  // nearest: nothing of it stays behind.
  std::string base = dir.empty() ? "." : dir;
  if (!is_path_separator(base.back())) base += '\\';
  // With dir "out", process 1234 and tick count 5000 the first name is
  // out\.kestel-unnamed-1234-5000. If it is taken, adding i moves on to another number.
  for (unsigned i = 0; i < 100; ++i) {
    const std::string name = base + ".kestel-unnamed-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(GetTickCount() + i);
    HANDLE h = open_handle(name, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
    if (h != INVALID_HANDLE_VALUE) return File(wrap(h));
    // Only a taken name is worth another try; an error such as a missing folder would come back
    // for every name.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return File();
}

int64_t File::size() const {
  LARGE_INTEGER n{};
  if (fd_ < 0 || !GetFileSizeEx(handle_of(fd_), &n)) return -1;
  return int64_t(n.QuadPart);
}

// Counts from the start of the file. A position past the end is accepted, so true does not mean
// there are bytes to read there.
bool File::seek(int64_t offset) {
  LARGE_INTEGER to{}, at{};
  to.QuadPart = offset;
  return fd_ >= 0 && offset >= 0 && SetFilePointerEx(handle_of(fd_), to, &at, FILE_BEGIN) &&
         at.QuadPart == offset;
}

// Loops until n bytes or the end, so a count below n means the end was reached. An error part way
// gives -1 even though earlier pieces are in buf and the position has moved.
int64_t File::read(void* buf, size_t n) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < n) {
    DWORD chunk = DWORD(std::min<size_t>(n - done, 1u << 30)), got = 0;
    if (!ReadFile(handle_of(fd_), static_cast<char*>(buf) + done, chunk, &got, nullptr)) return -1;
    if (got == 0) break;
    done += got;
  }
  return int64_t(done);
}

bool File::write_all(const void* buf, size_t n) { return fd_ >= 0 && write_handle(handle_of(fd_), buf, n); }

// SetEndOfFile cuts at the current position, hence the move before it. With the position at 500
// and a length of 100, the file ends at 100 and the position returns to 500. A length beyond the
// end makes the file longer.
bool File::truncate(int64_t length) {
  if (fd_ < 0 || length < 0) return false;
  HANDLE h = handle_of(fd_);
  LARGE_INTEGER to{}, here{}, zero{};
  to.QuadPart = length;
  // Cutting moves the file position; it is put back as ftruncate leaves it.
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT) || !SetFilePointerEx(h, to, nullptr, FILE_BEGIN))
    return false;
  bool ok = SetEndOfFile(h);
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  return ok;
}

// FlushFileBuffers needs write access, so this gives false for a File from open_read.
bool File::sync() { return fd_ >= 0 && FlushFileBuffers(handle_of(fd_)); }

bool File::close() {
  if (fd_ < 0) return true;
  int r = _close(fd_);
  // Forgotten even when _close fails, so that the destructor cannot close a number that may by
  // then belong to another file.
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

// Every failure returns an empty MappedFile and sets the reason when error is not null. Empty
// files are refused early because Windows cannot map a length of zero.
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
  // In a 32-bit build a 5 GiB size would otherwise be cut to 1 GiB by the casts to size_t below.
  if (uint64_t(size) > SIZE_MAX) return fail(MapError::Map);
  if (mode == MapMode::Copy) {
    // Memory of our own, made read-only once filled; unmap() tells it from a view.
    void* p = VirtualAlloc(nullptr, size_t(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return fail(MapError::Map);
    uint8_t probe = 0;
    // Catches a length that changes during the copy: of 1000 expected bytes, a file cut to 600
    // gives a short read, and one grown to 1200 lets the probe read a byte.
    const bool whole = f.read(p, size_t(size)) == size && f.read(&probe, 1) == 0 && f.size() == size;
    DWORD old = 0;
    VirtualProtect(p, size_t(size), PAGE_READONLY, &old);
    if (!whole) {
      VirtualFree(p, 0, MEM_RELEASE);
      return fail(MapError::Changed);
    }
    MappedFile m;
    m.data_ = static_cast<const uint8_t*>(p);
    m.size_ = size_t(size);
    if (error) *error = MapError::None;
    return m;
  }
  // The view outlives the mapping object and the file handle, which may go at once.
  HANDLE mapping = CreateFileMappingA(handle_of(f.fd()), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return fail(MapError::Map);
  // The length is the one measured above: if the file has grown since, the view stops there.
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size_t(size));
  CloseHandle(mapping);
  if (!p) return fail(MapError::Map);
  MappedFile m;
  m.data_ = static_cast<const uint8_t*>(p);
  m.size_ = size_t(size);
  if (error) *error = MapError::None;
  return m;
}

void MappedFile::unmap() {
  // No field records the mode. UnmapViewOfFile fails on memory from VirtualAlloc, and that failure
  // sends a copy to VirtualFree, which requires size 0 with MEM_RELEASE.
  if (data_ && !UnmapViewOfFile(data_)) VirtualFree(const_cast<uint8_t*>(data_), 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

bool file_exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

// GetFileAttributesA describes a link itself, so a link whose target is gone still counts as
// taken.
bool name_taken(const std::string& path) { return file_exists(path); }

bool is_directory(const std::string& path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return -1;
  return int64_t(uint64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow);
}

// A folder already there is success; a file with that name is not.
bool make_directory(const std::string& path) {
  return !path.empty() && (CreateDirectoryA(path.c_str(), nullptr) || is_directory(path));
}

bool make_directories(const std::string& path) {
  if (path.empty()) return false;
  // A drive ("C:") or a root is never made.
  size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  // For C:\a\\b the loop starts at index 3, past the root, makes C:\a, and skips the doubled
  // separator; the last call makes the full path. Results inside the loop are ignored because that
  // last call decides.
  for (size_t i = start + 1; i < path.size(); ++i)
    if (is_path_separator(path[i]) && !is_path_separator(path[i - 1])) make_directory(path.substr(0, i));
  return make_directory(path);
}

bool remove_file(const std::string& path) { return !path.empty() && DeleteFileA(path.c_str()); }

FileStamp file_stamp(const std::string& path) {
  // Access 0 asks for attributes only, so no right to read the contents is needed. Links are
  // followed, so the stamp is the target's.
  HANDLE h = open_handle(path, 0, kShareAll, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  FileStamp s;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    s = {true, info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
         int64_t(uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow), filetime_ns(info.ftLastWriteTime)};
  CloseHandle(h);
  return s;
}

bool same_file(const std::string& path, const File& file) {
  // The volume's serial number and the file's index name a file as an inode does.
  if (!file.is_open()) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too. Both handles stay open while the
  // numbers are compared.
  HANDLE h = open_handle(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(handle_of(file.fd()), &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(h);
  return same;
}

// Acts on the whole process: from then on the file functions ending in A, used throughout here,
// read paths in the OEM code page. Paths must be in that code page from this call on.
void use_oem_file_names() { SetFileApisToOEM(); }

}  // namespace kestel
