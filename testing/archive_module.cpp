/*
 * Turns an environment variable into a folder name and a path into a module whose entries have
 * been checked for null, so that callers can call those entries without testing them.
 */
#include "testing/archive_module.h"

#include <cstdio>
#include <cstdlib>

namespace kestel::test {

std::string bin_folder(const std::string& fallback) {
  const char* bin = std::getenv("KESTEL_BIN");
  // A variable that is set but empty counts as unset.
  return bin && *bin ? bin : fallback;
}

archive::ArchiveModule load_archive_module(const std::string& path, bool tell_path) {
  std::string error;
  archive::ArchiveModule module = archive::ArchiveModule::load(path, &error, tell_path);
  const archive::ModuleEntries& e = module.entries();
  if (!module.loaded() || !e.load_format_module || !e.is_archive || !e.open_archive || !e.get_arc_item ||
      !e.close_archive || !e.get_format_name || !e.get_default_commands) {
    std::fprintf(stderr, "cannot load the archive module %s: %s\n", path.c_str(),
                 module.loaded() ? "an entry is missing" : error.c_str());
    std::exit(1);
  }
  return module;
}

}  // namespace kestel::test
