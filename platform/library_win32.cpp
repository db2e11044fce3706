// Libraries on Windows: LoadLibrary, GetProcAddress, FreeLibrary.
#include <windows.h>

#include <utility>

#include "library.h"

namespace kestel {

Library::~Library() { unload(); }

// Taking the handle leaves other unloaded, so exactly one of the two objects frees the module.
Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  // Without this test a self-move would unload the library and then store the null that unload()
  // leaves behind.
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

namespace {

void* open_library(const std::string& p, DWORD search, std::string* error) {
  // A file that is no library must fail quietly, not with a message box.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  void* handle = p.empty() ? nullptr : LoadLibraryExA(p.c_str(), nullptr, search);
  // Read before SetErrorMode or any other call can overwrite the thread's last error.
  DWORD code = GetLastError();
  // The error mode belongs to the whole process, so the previous one is put back on success and
  // failure alike.
  SetErrorMode(old_mode);
  if (!handle && error) {
    char* msg = nullptr;
    // The system allocates the text and stores its address in msg, hence the cast and the
    // LocalFree below. Inserts stay as written (%1) because no arguments are passed for them.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
    *error = msg ? msg : "cannot load library";
    while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
    if (msg) LocalFree(msg);
  }
  return handle;
}

}  // namespace

Library Library::load(const std::string& path, std::string* error) {
  // A path is loaded as given (either separator).
  Library lib;
  lib.handle_ = open_library(path, 0, error);
  return lib;
}

Library Library::load_searched(const std::string& name, std::string* error) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
    if (error) *error = "not a bare library name";
    return Library();
  }
  // The program's folder and the system's, never the current folder nor PATH (where the plain
  // search order would look).
  Library lib;
  // These flags also govern where the libraries this one depends on are looked up.
  lib.handle_ = open_library(name, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, error);
  return lib;
}

std::string Library::file_path() const {
  if (!handle_) return {};
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a whole
    // path. The buffer doubles from 260 up to 33280, the first size past the 32768 limit, before
    // giving up.
    DWORD n = GetModuleFileNameA(HMODULE(handle_), buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return buf.substr(0, n);
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

void* Library::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(HMODULE(handle_), name));
}

void Library::unload() {
  // Addresses obtained through symbol() must not be used once the module is gone. Clearing the
  // handle makes a repeated call, or the destructor after it, do nothing.
  if (handle_) FreeLibrary(HMODULE(handle_));
  handle_ = nullptr;
}

const char* library_suffix() { return ".dll"; }

ByteView module_resource(int type, int id) {
  // The module is the one holding this very function: the library it is linked into.
  HMODULE self = nullptr;
  // The reference count is left alone, so no FreeLibrary is owed for self.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&module_resource), &self))
    return {};
  HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
  if (!found) return {};
  HGLOBAL loaded = LoadResource(self, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  // The view points into the mapped module itself: nothing is copied and nothing is to be freed.
  return {static_cast<const uint8_t*>(data), size_t(SizeofResource(self, found))};
}

std::string module_directory() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&module_directory), &self))
    return {};
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut, and its last separator could then name the wrong
  // folder.
  if (length == 0 || length >= MAX_PATH) return {};
  std::string text(path, length);
  const size_t slash = text.find_last_of("\\/");
  // The separator is kept: "C:\a\b.dll" has its last one at 4, so the first 5 characters, "C:\a\",
  // are returned.
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace kestel
