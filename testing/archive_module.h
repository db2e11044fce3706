// The archive-format module as the tests and benchmarks load it: through the extractor's own
// binding, so that they call the entries through the very pointers Ostrak and kestel-convert use.
#pragma once

#include <string>

#include "host/archive/module.h"

namespace kestel::test {

// The build's bin folder: KESTEL_BIN (as CTest sets it), else fallback.
std::string bin_folder(const std::string& fallback);

// Loads the module at path; a module that does not load, or lacks one of the seven entries every
// host calls, ends the process with a message, since no case could say anything then.
archive::ArchiveModule load_archive_module(const std::string& path, bool tell_path = true);

}  // namespace kestel::test
