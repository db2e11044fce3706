// Directory search, current directory and the program's own path on Windows.
#include <windows.h>

#include "dir.h"

namespace kestel {

bool list_directory(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  // The dot stands in for an empty name and also gives back() a character to look at. "C:\src"
  // becomes "C:\src\*", while "C:\" only gains the star.
  std::string pattern = dir.empty() ? "." : dir;
  if (!is_path_separator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA fd{};
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  // "." and ".." lead, as the contract says; a root has no "..". The rest keep the order the
  // search gives them.
  out.push_back({".", true, false});
  // Held back until the search ends, because ".." may turn up after other entries yet has to
  // precede them in out.
  std::vector<DirEntry> rest;
  bool parent = false;
  do {
    const std::string name = fd.cFileName;
    if (name == ".") continue;
    if (name == "..") {
      parent = true;
      continue;
    }
    rest.push_back({name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                    (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                    (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  if (parent) out.push_back({"..", true, false});
  out.insert(out.end(), rest.begin(), rest.end());
  return true;
}

std::optional<FolderId> folder_identity(const std::string& path) {
  // Access 0 asks for attributes only, and a directory can be opened only with
  // FILE_FLAG_BACKUP_SEMANTICS. Links are followed, since FILE_FLAG_OPEN_REPARSE_POINT is not
  // given.
  HANDLE h = CreateFileA(path.empty() ? "." : path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // The high half is widened before the shift, which would be undefined on 32 bits. High 1 and low
  // 2 give 4294967298.
  return FolderId{info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::optional<std::string> current_directory() {
  // The size query counts the terminating zero, the second call does not: "C:\src" gives n = 7 and
  // got = 6. A got of n or more means that the directory changed to a longer one in between.
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  if (n == 0) return std::nullopt;
  std::string buf(n, '\0');
  DWORD got = GetCurrentDirectoryA(n, buf.data());
  if (got == 0 || got >= n) return std::nullopt;
  buf.resize(got);
  return buf;
}

bool set_current_directory(const std::string& path) {
  return !path.empty() && SetCurrentDirectoryA(path.c_str());
}

std::string executable_path() {
  // GetModuleFileName cuts a long path without saying so other than by filling the buffer.
  std::string buf(MAX_PATH, '\0');
  // A result as long as the buffer means a cut path, so the buffer doubles from 260 and the call
  // is repeated. The last size tried is 33280, the first in that series past the 32768 limit.
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace kestel
