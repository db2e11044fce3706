/*
 * Loads shared libraries through dlopen, each loaded Library owning one handle that symbol() and
 * file_path() query until unload() closes it; a move leaves its source null, so no handle is
 * closed twice.
 */
#include "library.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace kestel {

Library::~Library() { unload(); }

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

namespace {

void* open_library(const std::string& path, std::string* error) {
  // RTLD_LOCAL: plug-ins keep module state in globals of the same names.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    // dlerror clears its message as it returns it, so one result serves both the test and the
    // copy.
    const char* msg = ::dlerror();
    *error = msg ? msg : "cannot load library";
  }
  return handle;
}

}  // namespace

Library Library::load(const std::string& path, std::string* error) {
  Library lib;
  // A bare name would make dlopen search the system paths; the callers always mean a file.
  lib.handle_ = open_library(path.find('/') == std::string::npos ? "./" + path : path, error);
  return lib;
}

Library Library::load_searched(const std::string& name, std::string* error) {
  Library lib;
  // A slash would make dlopen take the name as a path and skip the search.
  if (name.empty() || name.find('/') != std::string::npos) {
    if (error) *error = "not a bare library name";
    return lib;
  }
  lib.handle_ = open_library(name, error);
  return lib;
}

std::string Library::file_path() const {
  link_map* map = nullptr;
  if (!handle_ || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

void* Library::symbol(const char* name) const {
  // glibc's dlsym takes a null handle as RTLD_DEFAULT and would search the whole program instead
  // of failing.
  if (!handle_ || !name) return nullptr;
  return ::dlsym(handle_, name);
}

// Addresses from symbol() must not be used after this; a second call does nothing.
void Library::unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

const char* library_suffix() { return ".so"; }

ByteView module_resource(int, int) { return {}; }

}  // namespace kestel
