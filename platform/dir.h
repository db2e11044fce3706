// Current directory, directory search and the program's own path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestel {

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool hidden = false;  // name starts with '.' (but "." and ".." are not hidden)
  bool is_link = false;  // a symbolic link (a reparse point on Windows); is_directory: to a folder
};

// Entries of a directory in the order the system returns them, with "." and ".." first as a
// Windows search returns them (no ".." at the file-system root). False when it cannot be read.
bool list_directory(const std::string& dir, std::vector<DirEntry>& out);

// Regular files (and links to them) of dir whose names end with suffix, in search order.
std::vector<std::string> find_files_with_suffix(const std::string& dir, const std::string& suffix);

// Which folder a path names (links followed), to tell a folder met again through a link.
struct FolderId {
  uint64_t device = 0, index = 0;
  bool operator<(const FolderId& o) const { return device != o.device ? device < o.device : index < o.index; }
};
std::optional<FolderId> folder_identity(const std::string& path);

std::optional<std::string> current_directory();
bool set_current_directory(const std::string& path);

// Full path of the running executable, and its directory with a trailing separator.
std::string executable_path();
std::string executable_directory();

// Path helpers. Paths are joined with '/'; Windows also takes '\\' as a separator.
bool is_path_separator(char c);
std::string path_join(const std::string& dir, const std::string& name);
std::string directory_of(const std::string& path);  // with its trailing separator, "" when none
std::string file_name_of(const std::string& path);

}  // namespace kestel
