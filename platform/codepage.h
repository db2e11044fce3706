// Text conversion between code pages (CP866, CP1251, UTF-8, ...): iconv on POSIX systems,
// MultiByteToWideChar and WideCharToMultiByte on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestel {

// The text converted, or nullopt when a code page is unknown or a character has no form in
// the target. Code pages are named as iconv names them ("CP866", "CP1251", "UTF-8").
std::optional<std::string> convert_codepage(std::string_view text, const char* from, const char* to);

// As above, but a character that cannot be converted becomes '?' (for console output).
std::string convert_codepage_lossy(std::string_view text, const char* from, const char* to);

// True where the file and console functions take OEM text as it stands (Windows), so that
// OEM names are used as stored rather than converted.
#ifdef _WIN32
constexpr bool kOemTextIsNative = true;
#else
constexpr bool kOemTextIsNative = false;
#endif

// Number of characters of a UTF-8 text (lead bytes), for padding columns.
inline size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace kestel
