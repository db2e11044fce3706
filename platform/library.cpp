#include "library.h"

#include <dlfcn.h>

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

Library Library::load(const std::string& path, std::string* error) {
  Library lib;
  // A bare name would make dlopen search the system paths; the callers always mean a file.
  std::string p = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_LOCAL: plug-ins keep module state in globals of the same names.
  lib.handle_ = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle_ && error) {
    const char* msg = ::dlerror();
    *error = msg ? msg : "cannot load library";
  }
  return lib;
}

void* Library::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return ::dlsym(handle_, name);
}

void Library::unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

const char* library_suffix() {
#if defined(_WIN32)
  return ".dll";
#else
  return ".so";
#endif
}

}  // namespace kestel
