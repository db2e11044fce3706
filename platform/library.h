// Shared libraries loaded at run time by path, with exports looked up by name.
#pragma once

#include <string>

#include "bytes.h"

namespace kestel {

class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // An unloaded Library on failure; error (when given) receives the loader's message.
  static Library load(const std::string& path, std::string* error = nullptr);
  // A name without a directory looked up the way the platform's loader searches for libraries
  // (on Linux: LD_LIBRARY_PATH, the loader cache, the system folders; never the current one).
  static Library load_searched(const std::string& name, std::string* error = nullptr);

  bool is_loaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return is_loaded(); }
  // The export's address, or null when the library lacks it.
  void* symbol(const char* name) const;
  // The file the library was loaded from, as the loader found it; "" when not loaded.
  std::string file_path() const;
  template <class Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }
  void unload();

 private:
  void* handle_ = nullptr;
};

// File-name suffix of shared libraries on this platform (".so", ".dll").
const char* library_suffix();

// A resource of the module (library or program) that this code is linked into, found by type
// and number, for as long as the module is loaded. Empty when it has none; always empty where
// modules carry no resources (POSIX systems), whose callers compile their data in instead.
ByteView module_resource(int type, int id);

// The folder (ending in a separator) of the module that this code is linked into, as its real
// path, links resolved: where a plug-in loaded by a foreign program finds what lies beside it.
// Empty when the loader cannot tell.
std::string module_directory();

}  // namespace kestel
