// The narrow seam under the output and save rules of files/: folders held open and the few file
// operations relative to them, one set per platform, with no policy of their own. Every call that
// fails leaves the system's reason for last_error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file.h"

namespace kestel::os {

// POSIX holds a folder by a descriptor, which keeps naming the same folder whatever is renamed
// or linked meanwhile. Windows walks by names: its Folder is a path with a trailing separator,
// so a folder swapped since it was checked is not noticed, and callers check again.
#ifdef _WIN32
inline constexpr bool kFoldersHeld = false;
#else
inline constexpr bool kFoldersHeld = true;
#endif

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool is_open() const;
  explicit operator bool() const { return is_open(); }

 private:
  friend struct Access;
#ifdef _WIN32
  std::string path_;
  bool open_ = false;
#else
  int fd_ = -1;
#endif
};

// The reason the last failing call of this thread failed (errno, GetLastError), and its words.
int last_error();
std::string error_text(int error);
// The error of a call on something not open.
int closed_error();
// Errors that mean the folder may not be written (as against a full or broken disk).
bool is_permission_error(int error);

// The folder at path, a link to it followed ("" is the current directory).
Folder open_folder(const std::string& path);
// The working directory itself, to go back to whatever its name is later.
Folder current_folder();

enum class At { Opened, Missing, NotAFolder, Failed };
// The folder name inside dir, never through a symbolic link or reparse point (NotAFolder, as
// for a file).
At open_folder_at(const Folder& dir, const std::string& name, Folder& out);
// Makes the folder name inside dir; true also when something already has the name.
bool make_folder_at(const Folder& dir, const std::string& name);

enum class Kind { Missing, File, Folder, Link, Other };
struct Entry {
  Kind kind = Kind::Missing;
  uint64_t volume = 0;  // with index: the file itself, whatever name leads to it
  uint64_t index = 0;
  uint32_t mode = 0;    // POSIX permission bits; Windows attributes worth keeping
  int64_t size = 0;
};
// What name inside dir is. follow: what a link there leads to; otherwise a link is Link.
// Missing both when nothing is there and when it cannot be looked at (last_error() tells).
Entry entry_at(const Folder& dir, const std::string& name, bool follow = false);
// Gives a file the mode (or attributes) of another.
void copy_mode(const File& file, const Entry& like);
// The file an open File is.
Entry entry_of(const File& file);
// The path a link inside dir holds, as it holds it; false where links are not read (Windows,
// whose file functions follow them).
bool read_link_at(const Folder& dir, const std::string& name, std::string& to);

// Removes the file or link name inside dir (a link to a folder too), never a folder.
bool remove_at(const Folder& dir, const std::string& name);
// A new file under name inside dir, opened for writing and reading; never opens what is there
// already, a link included (exists is then true). like, when given, lends the new file its
// mode (or attributes).
File create_at(const Folder& dir, const std::string& name, bool& exists, const Entry* like = nullptr);
// The existing regular file name inside dir for reading and writing, never through a link.
File open_at(const Folder& dir, const std::string& name);
// A file without a name inside dir, to be linked in once complete; not open where the system
// cannot make one.
File create_unnamed_at(const Folder& dir);
// Gives an unnamed file the name inside dir; never replaces what has it (exists is then true).
// unsupported: the system cannot name it, and the bytes must be written another way.
bool link_at(const File& unnamed, const Folder& dir, const std::string& name, bool& exists, bool& unsupported);
// Moves from onto to inside dir in one step. replace: whatever has the name is replaced; else
// the move fails (exists true) when the name is taken. write_through: the move is on the disk
// when this returns.
bool rename_at(const Folder& dir, const std::string& from, const std::string& to, bool replace, bool write_through,
               bool& exists);
// Makes dir the working directory of the process.
bool enter(const Folder& dir);

// A name part that names something other than an entry of its folder (on Windows a colon: a
// drive or a stream); never on POSIX, where any byte but '/' is a name's.
bool names_elsewhere(std::string_view part);

// A part naming one of the devices every folder holds on Windows (NUL.txt too: what follows a
// dot does not count), where what is written goes to the device and nothing reaches the folder;
// never on POSIX.
bool names_device(std::string_view part);

// Bytes to make names no one can guess ahead; a weaker mix where the system gives none.
void random_bytes(uint8_t* out, size_t n);

}  // namespace kestel::os
