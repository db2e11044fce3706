// Outputs below one folder on Windows. There is no openat here, so folders are walked by name:
// every folder on the path must be a plain folder (a reparse point, which is how links and
// junctions appear, is refused), and every file is created with CREATE_NEW, which fails rather
// than opening whatever is at the name. Replacing deletes the name first: deleting a link
// removes the link, never its target.
#include <windows.h>
#include <io.h>

#include <utility>

#include "dir.h"
#include "file_output.h"

namespace kestel {
namespace {

bool write_handle(HANDLE h, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size), put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    size -= put;
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls f for each component of a relative path that names something: empty and "." ones are
// passed over. False, at once, when f is.
template <typename F>
bool each_component(std::string_view path, F f) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != "." && !f(part)) return false;
    begin = end + 1;
  }
  return true;
}

bool identity(HANDLE h, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

// A colon in a part names a drive ("C:" goes to that drive's current folder) or a stream of
// a file: either way somewhere other than a folder of this tree.
bool names_elsewhere(std::string_view part) { return part.find(':') != std::string_view::npos; }

// A part naming one of the devices every folder holds (NUL.txt too: what follows a dot does
// not count): what is written there goes to the device and nothing reaches the folder.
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

}  // namespace

OutputTree::~OutputTree() = default;

OutputTree::OutputTree(OutputTree&& other) noexcept { *this = std::move(other); }

OutputTree& OutputTree::operator=(OutputTree&& other) noexcept {
  if (this != &other) {
    root_ = std::exchange(other.root_, -1);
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
  const DWORD a = GetFileAttributesA(root.empty() ? "." : root.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    tree.fail(OutputError::Root, a == INVALID_FILE_ATTRIBUTES ? int(GetLastError()) : int(ERROR_DIRECTORY));
    return tree;
  }
  tree.root_ = 0;
  tree.root_path_ = root;
  if (!root.empty() && !is_separator(root.back())) tree.root_path_ += '\\';
  return tree;
}

void OutputTree::protect(const File& file) {
  has_protected_ = file.is_open() && identity(HANDLE(_get_osfhandle(file.fd())), protected_dev_, protected_ino_);
}

OutputError OutputTree::fail(OutputError error, int sys_error) {
  last_ = error;
  sys_error_ = sys_error;
  return error;
}

std::string OutputTree::error_text() const {
  std::string why;
  if (sys_error_) {
    char* msg = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(sys_error_), 0, reinterpret_cast<char*>(&msg), 0, nullptr);
    if (msg) {
      why = msg;
      LocalFree(msg);
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) why.pop_back();
  }
  return output_error_text(last_, why);
}

// Here the "folder" handed on is 0 on success: the folders are known by the path walked.
int OutputTree::open_folders(std::string_view relative, OutputError& error) {
  error = OutputError::None;
  std::string path = root_path_;
  const bool walked = each_component(relative, [&](std::string_view part) {
    path += part;
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = fail(OutputError::Folder, int(GetLastError()));
        return false;
      }
      a = GetFileAttributesA(path.c_str());
    }
    if (a == INVALID_FILE_ATTRIBUTES) {
      error = fail(OutputError::Folder, int(GetLastError()));
      return false;
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      error = fail(OutputError::LinkOnPath, int(ERROR_DIRECTORY));
      return false;
    }
    path += '\\';
    return true;
  });
  return walked ? 0 : -1;
}

int OutputTree::folder_of(std::string_view relative, std::string_view& name, OutputError& error) {
  while (!relative.empty() && is_separator(relative.front())) relative.remove_prefix(1);
  size_t slash = relative.size();
  while (slash > 0 && !is_separator(relative[slash - 1])) --slash;
  name = relative.substr(slash);
  std::string_view folders = relative.substr(0, slash);
  while (!folders.empty() && is_separator(folders.back())) folders.remove_suffix(1);
  bool leaves = name == ".." || name.empty() || name == "." || names_elsewhere(name);
  each_component(relative, [&](std::string_view part) {
    leaves = leaves || part == ".." || names_elsewhere(part);
    return !leaves;
  });
  if (leaves) {
    error = fail(OutputError::Name);
    return -1;
  }
  bool device = names_device(name);
  each_component(relative, [&](std::string_view part) {
    device = device || names_device(part);
    return !device;
  });
  if (device) {
    error = fail(OutputError::Device);
    return -1;
  }
  cached_path_ = std::string(folders);
  return open_folders(folders, error);
}

OutputError OutputTree::make_folders(std::string_view relative) {
  if (!is_open()) return fail(OutputError::Root, ERROR_INVALID_HANDLE);
  bool leaves = false;
  each_component(relative, [&](std::string_view part) {
    leaves = part == ".." || names_elsewhere(part);
    return !leaves;
  });
  if (leaves) return fail(OutputError::Name);
  bool device = false;
  each_component(relative, [&](std::string_view part) {
    device = names_device(part);
    return !device;
  });
  if (device) return fail(OutputError::Device);
  OutputError error = OutputError::None;
  return open_folders(relative, error) >= 0 ? OutputError::None : error;
}

OutputError OutputTree::may_replace(int, const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return OutputError::None;  // gone since
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(OutputError::IsFolder);
  if (has_protected_) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    uint64_t volume = 0, index = 0;
    const bool same = h != INVALID_HANDLE_VALUE && identity(h, volume, index) && volume == protected_dev_ &&
                      index == protected_ino_;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (same) return fail(OutputError::Protected);
  }
  return OutputError::None;
}

OutputError OutputTree::make_room(std::string_view relative) {
  if (!is_open()) return fail(OutputError::Root, ERROR_INVALID_HANDLE);
  std::string_view name;
  OutputError error = OutputError::None;
  if (folder_of(relative, name, error) < 0) return error;
  std::string path = root_path_ + cached_path_;
  if (!cached_path_.empty()) path += '\\';
  path += std::string(name);
  if (OutputError e = may_replace(0, path); e != OutputError::None) return e;
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return OutputError::None;
  const bool removed = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str())  // a link to a folder
                                                      : DeleteFileA(path.c_str());
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) return fail(OutputError::Create, int(GetLastError()));
  return OutputError::None;
}

OutputError OutputTree::write(std::string_view relative, const void* data, size_t size, Existing existing,
                              Appear appear) {
  if (!is_open()) return fail(OutputError::Root, ERROR_INVALID_HANDLE);
  std::string_view name;
  OutputError error = OutputError::None;
  if (folder_of(relative, name, error) < 0) return error;
  std::string folder = root_path_ + cached_path_;
  if (!cached_path_.empty()) folder += '\\';
  return make_file(0, folder + std::string(name), data, size, existing, appear);
}

OutputError OutputTree::make_file(int, const std::string& path, const void* data, size_t size, Existing existing,
                                  Appear appear) {
  auto clear_name = [&]() -> OutputError {
    if (existing == Existing::Keep) {
      const DWORD a = GetFileAttributesA(path.c_str());
      const bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
      return fail(folder ? OutputError::IsFolder : OutputError::Exists);
    }
    if (OutputError e = may_replace(0, path); e != OutputError::None) return e;
    const DWORD a = GetFileAttributesA(path.c_str());
    const bool removed = (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                             ? RemoveDirectoryA(path.c_str())  // a link to a folder
                             : DeleteFileA(path.c_str());
    if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) return fail(OutputError::Create, int(GetLastError()));
    return OutputError::None;
  };

  // Whole: written under a scratch name beside, then moved onto a name that must be free, so
  // the name never shows a partial file.
  const std::string target = appear == Appear::Whole ? path + ".kestel-new" : path;
  if (appear == Appear::Whole) DeleteFileA(target.c_str());
  auto create = [&] {
    return CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE && appear == Appear::Direct &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    if (OutputError e = clear_name(); e != OutputError::None) return e;
    h = create();
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD a = GetFileAttributesA(target.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return fail(OutputError::IsFolder);
    return fail(OutputError::Create, int(GetLastError()));
  }
  bool ok = write_handle(h, data, size);
  DWORD why = GetLastError();
  if (!CloseHandle(h) && ok) {
    ok = false;
    why = GetLastError();
  }
  if (!ok) {
    DeleteFileA(target.c_str());
    return fail(OutputError::Write, int(why));
  }
  if (appear == Appear::Direct) return OutputError::None;
  if (!MoveFileExA(target.c_str(), path.c_str(), 0)) {
    const DWORD err = GetLastError();
    OutputError e = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? clear_name() : fail(OutputError::Create, int(err));
    if (e != OutputError::None || !MoveFileExA(target.c_str(), path.c_str(), 0)) {
      if (e == OutputError::None) e = fail(OutputError::Create, int(GetLastError()));
      DeleteFileA(target.c_str());
      return e;
    }
  }
  return OutputError::None;
}

}  // namespace kestel
