/*
 * Creates files and folders below one root, walking each relative path component by component
 * through os::Folder objects. A file's path goes through folder_of, which checks all of it before
 * open_folders opens or makes anything and hands back a pointer to root_ or cached_. Writing then
 * runs begin, append and finish: append remembers a failure, and put_in_place gives the file its
 * final name or reports why not. pending_ tells abandon what is left to remove, so it must follow
 * the state of the file on disk. Failures pass through fail, which keeps them for error_text.
 */
#include "files/output_tree.h"

#include <utility>
#include <vector>

#include "files/scratch_name.h"
#include "platform/dir.h"

namespace kestel {
namespace {

// Calls f for each component of a relative path that names something: empty and "." ones are
// passed over. False, at once, when f is.
template <typename F>
bool each_component(std::string_view path, F f) {
  size_t begin = 0;
  // The bound includes path.size(), where substr still gives a valid empty part. "a//b" yields
  // "a", "" and "b", of which f sees the first and last; begin is then 5, past the size of 4, and
  // the loop ends.
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != "." && !f(part)) return false;
    begin = end + 1;
  }
  return true;
}

// A part that leads out of the folder it is walked in.
bool leaves(std::string_view part) { return part == ".." || os::names_elsewhere(part); }

}  // namespace

// The body runs while root_ and cached_ are still alive, which abandon needs to remove a file by
// its folder.
OutputTree::~OutputTree() { abandon(); }

// The members have their defaults by now, so the abandon() in the assignment finds nothing pending
// here.
OutputTree::OutputTree(OutputTree&& other) noexcept { *this = std::move(other); }

OutputTree& OutputTree::operator=(OutputTree&& other) noexcept {
  if (this != &other) {
    // A begun file does not move along: pending_dir_ points into its own tree's root_ or cached_,
    // so both trees drop theirs before those folders are moved.
    abandon();
    other.abandon();
    root_ = std::move(other.root_);
    cached_ = std::move(other.cached_);
    cached_path_ = std::move(other.cached_path_);
    has_protected_ = other.has_protected_;
    protected_ = other.protected_;
    last_ = other.last_;
    sys_error_ = other.sys_error_;
  }
  return *this;
}

OutputTree OutputTree::open(const std::string& root) {
  OutputTree tree;
  // The root is the caller's to choose, so a link naming it is followed.
  tree.root_ = os::open_folder(root);
  // A tree comes back even on failure; is_open() is then false, and every later walk is refused
  // with Root.
  if (!tree.root_) tree.fail(OutputError::Root, os::last_error());
  return tree;
}

// The file is known by volume and index, not by path, so another hard link to it is protected too.
// Only one file is held: a second call replaces the first, and an entry of kind Missing turns
// protection off.
void OutputTree::protect(const File& file) {
  protected_ = os::entry_of(file);
  has_protected_ = protected_.kind != os::Kind::Missing;
}

// Returns the error so that callers can fail and return in one statement. The default sys_error of
// 0 clears an older system reason that would otherwise turn up in error_text().
OutputError OutputTree::fail(OutputError error, int sys_error) {
  last_ = error;
  sys_error_ = sys_error;
  return error;
}

std::string OutputTree::error_text() const {
  return output_error_text(last_, sys_error_ ? os::error_text(sys_error_) : "");
}

const os::Folder* OutputTree::open_folders(std::string_view relative, OutputError& error) {
  error = OutputError::None;
  // Members come in folder order as a rule, so the last folder walked is usually the next one
  // or its parent. Only a held folder is worth keeping: one known by name is checked again.
  const os::Folder* from = &root_;
  std::string_view rest = relative;
  // The separator test keeps a cached "a/b" from matching "a/bc", while "a/b/c" starts from the
  // cached folder with only "c" left to walk.
  if (os::kFoldersHeld && cached_ &&
      (relative == cached_path_ || (relative.size() > cached_path_.size() &&
                                    relative.substr(0, cached_path_.size()) == cached_path_ &&
                                    is_path_separator(relative[cached_path_.size()])))) {
    if (relative.size() == cached_path_.size()) return &cached_;
    from = &cached_;
    rest = relative.substr(cached_path_.size() + 1);
  }
  os::Folder walked;
  const bool ok = each_component(rest, [&](std::string_view part) {
    const std::string name(part);
    // The first component is opened in the starting folder, each later one in the folder just
    // walked to; next stays separate so that dir is valid until the step is done.
    const os::Folder& dir = walked ? walked : *from;
    os::Folder next;
    os::At at = os::open_folder_at(dir, name, next);
    if (at == os::At::Missing) {
      if (!os::make_folder_at(dir, name)) {
        error = fail(OutputError::Folder, os::last_error());
        return false;
      }
      // A folder just made is opened by the same call as one already there, so whatever stands at
      // the name by now gets the same check.
      at = os::open_folder_at(dir, name, next);
    }
    if (at != os::At::Opened) {
      error = at == os::At::NotAFolder ? fail(OutputError::LinkOnPath, os::last_error())
                                       : fail(OutputError::Folder, os::last_error());
      return false;
    }
    walked = std::move(next);
    return true;
  });
  if (!ok) return nullptr;
  // Nothing was left to walk, as for "" or ".", so the starting folder is the answer and the cache
  // stays as it is.
  if (!walked) return from;
  // Replaced only after the whole walk, since from may point to cached_ itself; a failed walk
  // leaves the old cache usable. Pointers handed out earlier now see the new folder.
  cached_ = std::move(walked);
  cached_path_ = std::string(relative);
  return &cached_;
}

const os::Folder* OutputTree::folder_of(std::string_view relative, std::string& name, OutputError& error) {
  // Must come before the walk: a begun file's pending_dir_ may point to cached_, which
  // open_folders can replace.
  abandon();
  if (!is_open()) {
    error = fail(OutputError::Root, os::closed_error());
    return nullptr;
  }
  while (!relative.empty() && is_path_separator(relative.front())) relative.remove_prefix(1);
  // Splits at the last separator: "a//b.txt" gives the name "b.txt" and the folders "a//", trimmed
  // to "a" so that equal folders compare equal to cached_path_.
  size_t slash = relative.size();
  while (slash > 0 && !is_path_separator(relative[slash - 1])) --slash;
  name = std::string(relative.substr(slash));
  std::string_view folders = relative.substr(0, slash);
  while (!folders.empty() && is_path_separator(folders.back())) folders.remove_suffix(1);
  bool out = name.empty() || name == "." || leaves(name);
  // The whole path is checked before any folder is made, so "a/../b" fails without leaving "a"
  // behind.
  each_component(relative, [&](std::string_view part) {
    out = out || leaves(part);
    return !out;
  });
  if (out) {
    error = fail(OutputError::Name);
    return nullptr;
  }
  bool device = os::names_device(name);
  // Folder components count as well as the file name, so a device name anywhere in the path
  // refuses it.
  each_component(relative, [&](std::string_view part) {
    device = device || os::names_device(part);
    return !device;
  });
  if (device) {
    error = fail(OutputError::Device);
    return nullptr;
  }
  return open_folders(folders, error);
}

// Like folder_of, drops a begun file first and makes no folder until every component has passed
// both checks.
OutputError OutputTree::make_folders(std::string_view relative) {
  abandon();
  if (!is_open()) return fail(OutputError::Root, os::closed_error());
  bool out = false;
  each_component(relative, [&](std::string_view part) {
    out = leaves(part);
    return !out;
  });
  if (out) return fail(OutputError::Name);
  bool device = false;
  each_component(relative, [&](std::string_view part) {
    device = os::names_device(part);
    return !device;
  });
  if (device) return fail(OutputError::Device);
  while (!relative.empty() && is_path_separator(relative.front())) relative.remove_prefix(1);
  while (!relative.empty() && is_path_separator(relative.back())) relative.remove_suffix(1);
  OutputError error = OutputError::None;
  return open_folders(relative, error) ? OutputError::None : error;
}

OutputError OutputTree::may_replace(const os::Folder& dir, const std::string& name) {
  const os::Entry e = os::entry_at(dir, name);
  if (e.kind == os::Kind::Missing) return OutputError::None;  // gone since
  if (e.kind == os::Kind::Folder) return fail(OutputError::IsFolder);
  if (has_protected_ && e.volume == protected_.volume && e.index == protected_.index)
    return fail(OutputError::Protected);
  return OutputError::None;
}

OutputError OutputTree::clear_name(const os::Folder& dir, const std::string& name, Existing existing) {
  // Keep never removes anything; the entry is looked up only to choose between the two errors.
  if (existing == Existing::Keep)
    return fail(os::entry_at(dir, name).kind == os::Kind::Folder ? OutputError::IsFolder : OutputError::Exists);
  if (OutputError e = may_replace(dir, name); e != OutputError::None) return e;
  if (!os::remove_at(dir, name)) {
    // The reason is saved before entry_at, which may change the last error. A failed removal
    // matters only if the name is still taken, so a name that was missing from the start counts as
    // cleared.
    const int why = os::last_error();
    if (os::entry_at(dir, name).kind != os::Kind::Missing) return fail(OutputError::Create, why);
  }
  return OutputError::None;
}

OutputError OutputTree::make_room(std::string_view relative) {
  std::string name;
  OutputError error = OutputError::None;
  const os::Folder* dir = folder_of(relative, name, error);
  if (!dir) return error;
  return clear_name(*dir, name, Existing::Replace);
}

OutputError OutputTree::in_folder_of(std::string_view relative, const std::function<void(const std::string&)>& run) {
  std::string name;
  OutputError error = OutputError::None;
  const os::Folder* dir = folder_of(relative, name, error);
  if (!dir) return error;
  if (OutputError e = clear_name(*dir, name, Existing::Replace); e != OutputError::None) return e;
  // Taken before entering dir, so the way back does not depend on a path.
  const os::Folder back = os::current_folder();
  if (!back || !os::enter(*dir)) return fail(OutputError::Folder, os::last_error());
  run(name);
  if (!os::enter(back)) return fail(OutputError::Root, os::last_error());
  // None means the folder was entered and left again; whether run made the file is not checked.
  return OutputError::None;
}

OutputError OutputTree::write(std::string_view relative, const void* data, size_t size, Existing existing,
                              Appear appear) {
  if (OutputError e = begin(relative, existing, appear); e != OutputError::None) return e;
  // The result can be dropped: a failure stays in pending_failed_, and finish() reports it as
  // Write.
  append(data, size);
  return finish();
}

// pending_ stays None until a file is open, so after a failed begin() append() returns false and
// abandon() has nothing to remove. With an unnamed or scratch file, a taken name shows up only in
// finish(), Keep included.
OutputError OutputTree::begin(std::string_view relative, Existing existing, Appear appear) {
  std::string name;
  OutputError error = OutputError::None;
  const os::Folder* dir = folder_of(relative, name, error);
  if (!dir) return error;
  pending_dir_ = dir;
  pending_name_ = name;
  pending_existing_ = existing;
  pending_failed_ = false;
  pending_error_ = 0;
  if (appear == Appear::Whole) {
    // Unnamed where the system makes such files, else under a scratch name beside: either way
    // the name shows the file only once it is whole.
    pending_file_ = os::create_unnamed_at(*pending_dir_);
    if (pending_file_) {
      pending_ = Pending::Unnamed;
      return OutputError::None;
    }
    for (int tries = 0; tries < 100; ++tries) {
      bool exists = false;
      pending_scratch_ = scratch_name(".kestel-new-");
      pending_file_ = os::create_at(*pending_dir_, pending_scratch_, exists);
      if (pending_file_) {
        pending_ = Pending::Scratch;
        return OutputError::None;
      }
      // Only a name clash is worth another try; any other failure would meet the next scratch name
      // too.
      if (!exists) break;
    }
    // A folder that takes no scratch file may still take the file under its own name.
  }
  bool exists = false;
  pending_file_ = os::create_at(*pending_dir_, name, exists);
  // Creation is exclusive, so a taken name is cleared and tried once more; if it is taken again in
  // between, the call fails.
  if (!pending_file_ && exists) {
    if (OutputError e = clear_name(*pending_dir_, name, existing); e != OutputError::None) return e;
    pending_file_ = os::create_at(*pending_dir_, name, exists);
  }
  if (!pending_file_) {
    const int why = os::last_error();
    if (os::entry_at(*pending_dir_, name).kind == os::Kind::Folder) return fail(OutputError::IsFolder);
    return fail(OutputError::Create, why);
  }
  pending_ = Pending::Direct;
  return OutputError::None;
}

bool OutputTree::append(const void* data, size_t size) {
  if (pending_ == Pending::None || pending_failed_) return false;
  // A size of 0 skips the write. After a failure later pieces are refused, and the error is kept
  // now because later system calls may overwrite it.
  if (size > 0 && !pending_file_.write_all(data, size)) {
    pending_failed_ = true;
    pending_error_ = os::last_error();
  }
  return !pending_failed_;
}

OutputError OutputTree::finish() {
  if (pending_ == Pending::None) return fail(OutputError::Create, 0);
  const OutputError e = put_in_place();
  // Does nothing after success, when pending_ is None; after a failure it removes what is left.
  // The error set by fail() is not touched.
  abandon();
  return e;
}

OutputError OutputTree::put_in_place() {
  // Checked before the final name is dealt with, so a failed unnamed or scratch write leaves an
  // existing file there alone.
  if (pending_failed_) return fail(OutputError::Write, pending_error_);
  const os::Folder& dir = *pending_dir_;
  bool exists = false, unsupported = false;
  switch (pending_) {
    case Pending::None:
      return fail(OutputError::Create, 0);
    case Pending::Direct:
      if (!pending_file_.close()) return fail(OutputError::Write, os::last_error());
      pending_ = Pending::None;  // in place
      return OutputError::None;
    case Pending::Unnamed: {
      bool linked = os::link_at(pending_file_, dir, pending_name_, exists, unsupported);
      // Linking does not replace, so a taken name is cleared, or refused under Keep, and linked
      // once more.
      if (!linked && exists) {
        if (OutputError e = clear_name(dir, pending_name_, pending_existing_); e != OutputError::None) return e;
        linked = os::link_at(pending_file_, dir, pending_name_, exists, unsupported);
      }
      if (linked) {
        pending_ = Pending::Direct;  // it has its name now; a failed close removes it
        if (!pending_file_.close()) return fail(OutputError::Write, os::last_error());
        pending_ = Pending::None;
        return OutputError::None;
      }
      if (!unsupported) return fail(OutputError::Create, os::last_error());
      // The system made the file but cannot name it: its bytes go to a file made under the name.
      std::vector<uint8_t> bytes;
      const int64_t size = pending_file_.size();
      if (size < 0 || !pending_file_.seek(0)) return fail(OutputError::Write, os::last_error());
      bytes.resize(size_t(size));
      if (pending_file_.read(bytes.data(), bytes.size()) != size) return fail(OutputError::Write, os::last_error());
      const std::string name = pending_name_;
      const Existing existing = pending_existing_;
      const os::Folder* folder = pending_dir_;
      // The bytes are in memory by now, so the unnamed file can go; name, existing and folder
      // carry the request over to its successor.
      abandon();
      pending_dir_ = folder;
      File file = os::create_at(*pending_dir_, name, exists);
      if (!file && exists) {
        if (OutputError e = clear_name(*pending_dir_, name, existing); e != OutputError::None) return e;
        file = os::create_at(*pending_dir_, name, exists);
      }
      if (!file) return fail(OutputError::Create, os::last_error());
      // Set before the bytes go in, so that if append() fails, the abandon() in finish() removes
      // the partial file.
      pending_ = Pending::Direct;
      pending_name_ = name;
      pending_file_ = std::move(file);
      if (!append(bytes.data(), bytes.size())) return fail(OutputError::Write, pending_error_);
      // Goes one level deep at most, as pending_ is now Direct and that case only closes the file.
      return put_in_place();
    }
    case Pending::Scratch: {
      // Closed before the move, so an error on closing is met while the final name is still
      // untouched.
      if (!pending_file_.close()) return fail(OutputError::Write, os::last_error());
      // The move may not replace anything, so clear_name decides what happens to a file already
      // there.
      bool moved = os::rename_at(dir, pending_scratch_, pending_name_, false, false, exists);
      if (!moved && exists) {
        if (OutputError e = clear_name(dir, pending_name_, pending_existing_); e != OutputError::None) return e;
        moved = os::rename_at(dir, pending_scratch_, pending_name_, false, false, exists);
      }
      if (!moved) return fail(OutputError::Create, os::last_error());
      pending_ = Pending::None;
      return OutputError::None;
    }
  }
  return OutputError::None;
}

void OutputTree::abandon() {
  if (pending_ == Pending::None) return;
  // An unnamed file needs no more than this close; the other two kinds are then removed by the
  // name they were made under.
  pending_file_.close();
  if (pending_ == Pending::Direct) os::remove_at(*pending_dir_, pending_name_);
  if (pending_ == Pending::Scratch) os::remove_at(*pending_dir_, pending_scratch_);
  pending_ = Pending::None;
}

}  // namespace kestel
