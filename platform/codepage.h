// Text conversion between code pages (CP866, CP1251, UTF-8, ...) through iconv.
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

// Number of characters of a UTF-8 text (lead bytes), for padding columns.
size_t utf8_length(std::string_view text);

}  // namespace kestel
