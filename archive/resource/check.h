// The module's reports for people (its Report export): every section of a description file
// with what it reads and the mistakes that would otherwise fail silently, and why each section
// tried on a file did or did not take it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestel::resource {

struct SectionReport {
  std::string name;
  std::vector<std::string> reads;     // what the section makes the module read
  std::vector<std::string> problems;  // mistakes found
};

// Every section of the file in file order; problems of the file as a whole (none found,
// unreadable) go into file_problems.
std::vector<SectionReport> check_descriptions(const std::string& ini_path, std::vector<std::string>& file_problems);

// The report as printed: one block per section and a closing count.
std::string format_report(const std::string& ini_path, const std::vector<SectionReport>& sections,
                          const std::vector<std::string>& file_problems);

// For a module with a description file beside it: lines naming the section that takes the
// file, or that none does, and with why the reason each section before it refused it. Empty
// for a module without a description file.
// index: the section's format index, -1 when none takes the file.
std::vector<std::string> recognition_report(const std::string& module_path, const std::string& file, bool why,
                                            int32_t* index = nullptr);

}  // namespace kestel::resource
