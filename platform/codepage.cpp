/*
 * Converts text between code pages with iconv on POSIX systems. Both public functions hand their
 * work to run(), which loops over the input and enlarges the output when it fills. They differ at
 * input iconv rejects: the strict form gives up with nullopt, the lossy form writes '?' and goes
 * on.
 */
#include "codepage.h"

#include <errno.h>
#include <iconv.h>

namespace kestel {
namespace {

std::optional<std::string> run(std::string_view text, const char* from, const char* to, bool lossy) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string out;
  out.resize(text.size() * 4 + 16);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* dst = out.data();
  size_t out_left = out.size();
  bool ok = true;
  const bool from_utf8 = std::string_view(from) == "UTF-8" || std::string_view(from) == "UTF8";
  while (in_left > 0) {
    if (::iconv(cd, &in, &in_left, &dst, &out_left) != size_t(-1)) continue;
    // iconv has already advanced in and dst for what it converted, so the loop resumes there. The
    // resize may move the buffer, hence dst is rebuilt from its offset.
    if (errno == E2BIG) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      out_left = out.size() - used;
    } else if (lossy && (errno == EILSEQ || errno == EINVAL)) {
      // Pass over the whole character, not just its first byte.
      ++in;
      --in_left;
      // In UTF-8, a rejected E2 82 AC thus gives one '?', not three.
      if (from_utf8)
        while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) ++in, --in_left;
      if (out_left == 0) {
        size_t used = size_t(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        out_left = out.size() - used;
      }
      *dst++ = '?';
      --out_left;
    } else {
      ok = false;
      break;
    }
  }
  // A null input makes iconv write the closing shift sequence that a stateful target needs.
  if (ok) ::iconv(cd, nullptr, nullptr, &dst, &out_left);
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(size_t(dst - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> convert_codepage(std::string_view text, const char* from, const char* to) {
  return run(text, from, to, false);
}

std::string convert_codepage_lossy(std::string_view text, const char* from, const char* to) {
  auto r = run(text, from, to, true);
  return r ? *r : std::string(text);
}

}  // namespace kestel
