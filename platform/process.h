// What a program's platform makes of its exit code and executable names.
#pragma once

#include <csignal>

namespace kestel {

// The status a process exits with for a result code. Windows keeps all 32 bits. Elsewhere only
// the low 8 bits reach the parent, so a failure code that is a multiple of 256 would read as
// success: it exits 255 instead.
constexpr int exit_status(int code) {
#ifdef _WIN32
  return code;
#else
  return code != 0 && (code & 0xFF) == 0 ? 255 : code;
#endif
}

// The file name of a program called name on this platform ("Ostrak.exe" on Windows).
#ifdef _WIN32
constexpr const char* kExecutableSuffix = ".exe";
#else
constexpr const char* kExecutableSuffix = "";
#endif

// A file that reaches the size limit (ulimit -f) then fails to write, so the program removes
// what it cut short and says so, instead of being killed with the cut file left in place.
inline void ignore_file_size_signal() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace kestel
