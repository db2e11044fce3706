// The folder seam on Windows. There is no openat here, so folders are known by their paths and
// walked by name: a folder on a path must be a plain folder (a reparse point, which is how links
// and junctions appear, is none), and files are created with CREATE_NEW, which fails rather than
// opening whatever is at the name.
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "dir.h"
#include "folder.h"

namespace kestel::os {

struct Access {
  static std::string& path(Folder& f) { return f.path_; }
  static const std::string& path(const Folder& f) { return f.path_; }
  static bool& open(Folder& f) { return f.open_; }
};

namespace {

std::string path_in(const Folder& dir, const std::string& name) { return Access::path(dir) + name; }

Folder folder_at_path(std::string path) {
  Folder f;
  if (!path.empty() && !is_path_separator(path.back())) path += '\\';
  Access::path(f) = std::move(path);
  Access::open(f) = true;
  return f;
}

HANDLE handle_of(const File& f) { return f.is_open() ? HANDLE(_get_osfhandle(f.fd())) : INVALID_HANDLE_VALUE; }

int wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(intptr_t(h), 0x8000 /* _O_BINARY */);
  if (fd < 0) CloseHandle(h);
  return fd;
}

bool identity(HANDLE h, Entry& e) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  e.volume = info.dwVolumeSerialNumber;
  e.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  e.size = int64_t(uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

Folder::~Folder() = default;

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), open_(std::exchange(other.open_, false)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    path_ = std::move(other.path_);
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

bool Folder::is_open() const { return open_; }

int last_error() { return int(GetLastError()); }

std::string error_text(int error) {
  std::string why;
  char* msg = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, DWORD(error), 0, reinterpret_cast<char*>(&msg), 0, nullptr);
  if (msg) {
    why = msg;
    LocalFree(msg);
  }
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) why.pop_back();
  return why;
}

int closed_error() { return ERROR_INVALID_HANDLE; }

bool is_permission_error(int error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

Folder open_folder(const std::string& path) {
  // The root is the caller's to choose, so a link naming it is followed.
  const DWORD a = GetFileAttributesA(path.empty() ? "." : path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Folder();
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return Folder();
  }
  return folder_at_path(path);
}

Folder current_folder() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof path, path);
  return n > 0 && n < sizeof path ? folder_at_path(path) : Folder();
}

At open_folder_at(const Folder& dir, const std::string& name, Folder& out) {
  const std::string path = path_in(dir, name);
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? At::Missing : At::Failed;
  }
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastError(ERROR_DIRECTORY);
    return At::NotAFolder;
  }
  out = folder_at_path(path);
  return At::Opened;
}

bool make_folder_at(const Folder& dir, const std::string& name) {
  return CreateDirectoryA(path_in(dir, name).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

Entry entry_at(const Folder& dir, const std::string& name, bool follow) {
  const std::string path = path_in(dir, name);
  const DWORD a = GetFileAttributesA(path.c_str());
  Entry e;
  if (a == INVALID_FILE_ATTRIBUTES) return e;
  e.mode = a & kKeptAttributes;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && !follow)
    e.kind = Kind::Link;
  else if (a & FILE_ATTRIBUTE_DIRECTORY)
    e.kind = Kind::Folder;
  else if (a & FILE_ATTRIBUTE_DEVICE)
    e.kind = Kind::Other;
  else
    e.kind = Kind::File;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    if (e.kind == Kind::File && GetFileType(h) != FILE_TYPE_DISK) e.kind = Kind::Other;
    identity(h, e);
    CloseHandle(h);
  }
  return e;
}

void copy_mode(const File&, const Entry&) {}  // attributes are given at creation

Entry entry_of(const File& file) {
  Entry e;
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE || !identity(h, e)) return {};
  e.kind = GetFileType(h) == FILE_TYPE_DISK ? Kind::File : Kind::Other;
  return e;
}

bool read_link_at(const Folder&, const std::string&, std::string&) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool remove_at(const Folder& dir, const std::string& name) {
  const std::string path = path_in(dir, name);
  const DWORD a = GetFileAttributesA(path.c_str());
  // A link to a folder is removed as a folder is; a plain folder never gets here.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      SetLastError(ERROR_DIRECTORY);
      return false;
    }
    return RemoveDirectoryA(path.c_str());
  }
  return DeleteFileA(path.c_str());
}

File create_at(const Folder& dir, const std::string& name, bool& exists, const Entry* like) {
  const DWORD attributes = like && like->mode ? like->mode : FILE_ATTRIBUTE_NORMAL;
  // Written without sharing, as an output file is made; readers come once it is closed.
  HANDLE h = CreateFileA(path_in(dir, name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         attributes, nullptr);
  exists = h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
  return File::adopt(wrap(h));
}

File open_at(const Folder& dir, const std::string& name) {
  HANDLE h = CreateFileA(path_in(dir, name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return File::adopt(wrap(h));
}

File create_unnamed_at(const Folder&) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return File();
}

bool link_at(const File&, const Folder&, const std::string&, bool& exists, bool& unsupported) {
  exists = false;
  unsupported = true;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool rename_at(const Folder& dir, const std::string& from, const std::string& to, bool replace, bool write_through,
               bool& exists) {
  DWORD how = write_through ? MOVEFILE_WRITE_THROUGH : 0;
  if (replace) how |= MOVEFILE_REPLACE_EXISTING;
  const bool moved = MoveFileExA(path_in(dir, from).c_str(), path_in(dir, to).c_str(), how);
  exists = !moved && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS);
  return moved;
}

bool enter(const Folder& dir) { return SetCurrentDirectoryA(Access::path(dir).empty() ? "." : Access::path(dir).c_str()); }

bool names_elsewhere(std::string_view part) { return part.find(':') != std::string_view::npos; }

bool names_device(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  auto is = [&](std::string_view word) {
    return base.size() == word.size() && _strnicmp(base.data(), word.data(), word.size()) == 0;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return true;
  return base.size() == 4 && (_strnicmp(base.data(), "COM", 3) == 0 || _strnicmp(base.data(), "LPT", 3) == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

void random_bytes(uint8_t* out, size_t n) {
  // No generator among the system DLLs these binaries may import: a mix of the moment, the
  // process and a counter. Exclusive creation keeps its users sound all the same.
  static std::atomic<uint64_t> counter{0};
  LARGE_INTEGER t{};
  QueryPerformanceCounter(&t);
  uint64_t mix = uint64_t(t.QuadPart) ^ uint64_t(GetCurrentProcessId()) << 40 ^ uint64_t(counter++) << 20;
  for (size_t i = 0; i < n; ++i) {
    mix = mix * 6364136223846793005u + 1442695040888963407u;
    out[i] = uint8_t(mix >> 56);
  }
}

}  // namespace kestel::os
