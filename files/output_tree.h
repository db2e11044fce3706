// Outputs written below one folder that no link already on disk can lead out of it: extracted
// members, exported images.
//
// The root's own path is taken as given (links in it are the caller's choice). Below it every
// folder is opened relative to the one before without following a symbolic link, and every
// file is created exclusively, which never follows a link at its name. So a link in the tree,
// whether there before the run or planted during it, is refused as a folder and replaced as a
// file, never written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/folder.h"

namespace kestel {

enum class OutputError {
  None,
  Root,        // the root folder cannot be opened
  Name,        // the relative path is empty, ends in a separator or has a ".." component
  Device,      // on Windows, a component names a device (NUL, CON, COM1, with any extension)
  LinkOnPath,  // a folder on the path is a symbolic link or no folder at all
  Folder,      // a folder on the path cannot be made or opened
  Exists,      // the name is taken and replacing was not asked for
  IsFolder,    // the name is a folder, which is never replaced
  Protected,   // the name is the file given to protect()
  Create,      // the file cannot be created
  Write,       // not every byte could be written; nothing is left under the name
};

// Replace: an existing name that is no folder is removed and the file made anew, as tar does: a
// link there is replaced rather than followed, and other hard links keep their content.
enum class Existing { Keep, Replace };

// Direct: the file is created under its name and written (the cheapest; a failed write removes
// it). Whole: written unnamed and linked in once complete where the file system allows, so the
// name never shows a partial file.
enum class Appear { Direct, Whole };

// The words for an error, the system's own reason (why) where there is one; the same on every
// platform.
std::string output_error_text(OutputError error, const std::string& why);

// Not for two threads at once: it keeps the last folder it walked open for the next file.
class OutputTree {
 public:
  OutputTree() = default;
  ~OutputTree();
  OutputTree(OutputTree&& other) noexcept;
  OutputTree& operator=(OutputTree&& other) noexcept;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // "" is the current directory.
  static OutputTree open(const std::string& root);
  bool is_open() const { return root_.is_open(); }

  // Makes every missing folder of a relative folder path ("" is the root itself).
  OutputError make_folders(std::string_view relative);
  // Writes size bytes as the file at a relative '/'-separated path, making its folders.
  // Leading and doubled separators and "." components are passed over.
  OutputError write(std::string_view relative, const void* data, size_t size, Existing existing,
                    Appear appear = Appear::Direct);

  // The same in steps, for bytes that come in pieces: begin() makes the file (its folders, and
  // room for it, as write() does), append() adds bytes, finish() puts it under its name. A file
  // begun and not finished is removed by abandon(), the tree's end or any other call that walks
  // the tree (the next begin, write, make_room, make_folders). One file at a time.
  OutputError begin(std::string_view relative, Existing existing, Appear appear = Appear::Direct);
  bool append(const void* data, size_t size);
  OutputError finish();
  void abandon();

  // Makes the folders of a relative file path and removes what stands at its name (never a
  // folder or the protected file), for a file that someone else then creates there: a link
  // planted at the name is gone rather than followed.
  OutputError make_room(std::string_view relative);
  // make_room, then run(name) with the folder that holds the name, walked link-free and held,
  // as the working directory, so that whoever creates the file by its bare name makes it there
  // whatever happens to the path meanwhile; the working directory is put back after. Changes
  // the whole process's working directory: not for programs with threads.
  OutputError in_folder_of(std::string_view relative, const std::function<void(const std::string& name)>& run);
  // A file never to be replaced by a write (the archive a run reads from).
  void protect(const File& file);

  // Why the last failing call failed, for a message ("it is a folder", "File name too long").
  std::string error_text() const;

 private:
  OutputError fail(OutputError error, int sys_error = 0);
  // The folder holding the last component of relative, opened (and made) link-free; the last
  // component itself in name. Null on failure, error set. A file begun in pieces is abandoned
  // first, as by every walk of the tree.
  const os::Folder* folder_of(std::string_view relative, std::string& name, OutputError& error);
  const os::Folder* open_folders(std::string_view relative, OutputError& error);
  // Whether name may go to make room for a new file: a folder and the protected file may not.
  OutputError may_replace(const os::Folder& dir, const std::string& name);
  // Removes what has name in dir, for a new file (Keep: says why it stays instead).
  OutputError clear_name(const os::Folder& dir, const std::string& name, Existing existing);
  OutputError put_in_place();

  os::Folder root_;
  os::Folder cached_;  // the folder last walked to, below the root (where folders are held)
  std::string cached_path_;
  bool has_protected_ = false;
  os::Entry protected_;
  OutputError last_ = OutputError::None;
  int sys_error_ = 0;

  // The file begun: made under its name (Direct), unnamed, or under a scratch name beside.
  enum class Pending { None, Direct, Unnamed, Scratch };
  Pending pending_ = Pending::None;
  const os::Folder* pending_dir_ = nullptr;  // root_ or cached_, which stay while it is pending
  std::string pending_name_;
  std::string pending_scratch_;
  Existing pending_existing_ = Existing::Replace;
  File pending_file_;
  bool pending_failed_ = false;
  int pending_error_ = 0;
};

}  // namespace kestel
