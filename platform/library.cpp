#include "library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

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
  if (name.empty() || name.find('/') != std::string::npos) {
    if (error) *error = "not a bare library name";
    return lib;
  }
  // The loader takes an empty or relative entry of LD_LIBRARY_PATH (":/usr/lib", ".") as the
  // current folder. Its absolute entries are searched here, in its order; the loader's own
  // search (which reads the variable as it was at start) only when no entry is of that kind.
  bool unsafe = false;
  const char* list = std::getenv("LD_LIBRARY_PATH");
  for (const char* p = list; p; p = std::strpbrk(p, ":;") ? std::strpbrk(p, ":;") + 1 : nullptr) {
    const char* end = std::strpbrk(p, ":;");
    const std::string entry(p, end ? size_t(end - p) : std::strlen(p));
    // $ORIGIN and the like name a folder only the loader resolves: treated as relative.
    if (entry.empty() || entry[0] != '/' || entry.find('$') != std::string::npos) {
      unsafe = true;
      continue;
    }
    const std::string path = entry + "/" + name;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      lib.handle_ = open_library(path, error);
      return lib;
    }
  }
  if (unsafe) {
    if (error) *error = name + " is not in an absolute folder of LD_LIBRARY_PATH, and its empty or relative "
                               "entries (the current folder to the loader) are not searched";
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

std::string module_directory() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&module_directory), &info) || !info.dli_fname) return {};
  char* real = ::realpath(info.dli_fname, nullptr);
  if (!real) return {};
  std::string path = real;
  std::free(real);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace kestel
