// Scratch folders for tests, benchmarks and fuzz seed writers: a new, empty folder, and one
// that is removed with everything in it when its owner ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestel::test {

// A new, empty folder under the system's scratch folder, named prefix and a unique suffix;
// "" when none can be made.
inline std::string make_temp_dir(const std::string& prefix = "kestel-") {
#ifdef _WIN32
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  for (unsigned i = 0; i < 1000; ++i) {
    auto dir = base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount() ^ (i * 2654435761u)));
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
  }
  return {};
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
#endif
}

}  // namespace kestel::test

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kestel-") : path_(kestel::test::make_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
