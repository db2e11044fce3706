// Code pages on Windows: through UTF-16 with MultiByteToWideChar and WideCharToMultiByte.
#include <windows.h>

#include <cctype>
#include <string>

#include "codepage.h"

namespace kestel {
namespace {

// The number of a code page named as iconv names it ("CP866", "UTF-8", "WINDOWS-1251",
// "IBM866", "ISO-8859-5", "ASCII"); 0 when unknown or not installed.
UINT codepage_number(const char* name) {
  std::string n;
  for (const char* p = name; p && *p; ++p) n += char(std::toupper(static_cast<unsigned char>(*p)));
  UINT cp = 0;
  auto digits = [&](std::string_view prefix) -> bool {
    if (n.compare(0, prefix.size(), prefix) != 0 || n.size() == prefix.size() || n.size() > prefix.size() + 5)
      return false;
    UINT v = 0;
    for (size_t i = prefix.size(); i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9') return false;
      v = v * 10 + UINT(n[i] - '0');
    }
    cp = v;
    return true;
  };
  if (n == "UTF-8" || n == "UTF8") cp = CP_UTF8;
  else if (n == "ASCII" || n == "US-ASCII") cp = 20127;
  else if (digits("ISO-8859-") && cp >= 1 && cp <= 16) cp += 28590;
  else if (!digits("CP") && !digits("WINDOWS-") && !digits("IBM")) cp = 0;
  return cp != 0 && IsValidCodePage(cp) ? cp : 0;
}

// One whole conversion; nullopt when a character has no form on either side.
std::optional<std::string> convert(std::string_view text, UINT from, UINT to) {
  if (text.empty()) return std::string();
  if (text.size() > size_t(INT32_MAX) / 4) return std::nullopt;
  const int in = int(text.size());
  int wide_len = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (wide_len <= 0) return std::nullopt;
  std::wstring wide(size_t(wide_len), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), wide_len);
  // UTF-8 reports unpaired surrogates itself; other code pages through the default character,
  // with no best-fit stand-ins.
  BOOL used_default = FALSE;
  const bool utf8 = to == CP_UTF8;
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* used = utf8 ? nullptr : &used_default;
  int out_len = WideCharToMultiByte(to, flags, wide.data(), wide_len, nullptr, 0, nullptr, used);
  if (out_len <= 0 || used_default) return std::nullopt;
  std::string out(size_t(out_len), '\0');
  WideCharToMultiByte(to, flags, wide.data(), wide_len, out.data(), out_len, nullptr, used);
  if (used_default) return std::nullopt;
  return out;
}

// Length of the character that starts text: a UTF-8 sequence's lead and continuation bytes,
// one byte in the single-byte code pages.
size_t character_length(std::string_view text, UINT from) {
  if (from != CP_UTF8 && !IsDBCSLeadByteEx(from, BYTE(text[0]))) return 1;
  if (from != CP_UTF8) return text.size() >= 2 ? 2 : 1;
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::optional<std::string> convert_codepage(std::string_view text, const char* from, const char* to) {
  UINT f = codepage_number(from), t = codepage_number(to);
  if (!f || !t) return std::nullopt;
  return convert(text, f, t);
}

std::string convert_codepage_lossy(std::string_view text, const char* from, const char* to) {
  UINT f = codepage_number(from), t = codepage_number(to);
  if (!f || !t) return std::string(text);
  if (auto whole = convert(text, f, t)) return *whole;
  // Character by character: one that cannot be converted becomes '?'.
  std::string out;
  while (!text.empty()) {
    size_t n = character_length(text, f);
    auto c = convert(text.substr(0, n), f, t);
    out += c ? *c : std::string("?");
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace kestel
