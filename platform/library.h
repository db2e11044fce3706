// Shared libraries loaded at run time by path, with exports looked up by name.
#pragma once

#include <string>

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

  bool is_loaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return is_loaded(); }
  // The export's address, or null when the library lacks it.
  void* symbol(const char* name) const;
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

}  // namespace kestel
