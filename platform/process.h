// What a program's platform makes of its exit code and executable names.
#pragma once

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

}  // namespace kestel
