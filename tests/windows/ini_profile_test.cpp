// The INI layer against the system's own profile functions, which are the truth for how
// settings and archive descriptions read: every answer for a table of awkward files must agree.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "files/save.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "testing/temp_dir.h"

namespace {

struct Case {
  const char* name;
  std::string text;
};

std::vector<Case> cases() {
  const std::string long_key(300, 'k'), long_value(5000, 'v'), long_section(300, 's');
  return {
      {"duplicates", "[A]\nk=1\n[a]\nk=2\nj=3\n[A]\nk=4\nm=5\nK=6\n"},
      {"no equals", "[S]\nnoequals\nk=v\n  spaced line  \n"},
      {"empty names", "[]\nk=v\n[ ]\nj=w\n[S]\n=nokey\n = blank\n"},
      {"blanks and quotes",
       "[S]\n a = b \nq=\"quoted\"\nq2='single'\nq3=\"unbalanced\nq4=\" spaced \"\nq5=\"\"\nq6=\"a\"b\"\n"
       "t=\ttab\t\n"},
      {"comments", "[S]\nk=v ; not a comment\n ;c=1\n;d=2\n#h=2\nk2=a;b\n[T] ; after\nx=1\n"},
      {"long", "[" + long_section + "]\n" + long_key + "=" + long_value + "\nshort=" + long_value + "\n"},
      {"integers",
       "[N]\na=+5\nb=-7\nc=2147483648\nd=99999999999\ne=12abc\nf= 42\ng=-\nh=0x10\ni=--3\nj=4294967295\n"
       "k=-2147483649\nl=\nm= -  4\nn=007\n"},
      {"crlf", "[S]\r\nk=v\r\nj = w \r\n[T]\r\nx=1\r\n"},
      {"bare cr", "[S]\rk=v\rj=w\r[T]\rx=1\r"},
      {"brackets", "[a]b]\nk=v\n[noclose\nj=w\n  [ spaced ]  \nx=1\n[c] tail\ny=2\n"},
      {"keys before any section", "k=v\n[S]\nj=w\n"},
      {"empty", ""},
      {"blank lines", "\n\n[S]\n\n\nk=v\n\n"},
  };
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Names worth asking for: every section and key the text holds, spelt as written, trimmed, in
// upper case and with blanks around, and one that is nowhere.
void names_in(const std::string& text, std::set<std::string>& sections, std::set<std::string>& keys) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::string t = trim(line);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      std::string name = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      for (const std::string& n : {name, trim(name), upper(name), " " + trim(name) + " "}) sections.insert(n);
    } else {
      std::string key = line.substr(0, line.find('='));
      for (const std::string& k : {key, trim(key), upper(trim(key)), " " + trim(key) + " "}) keys.insert(k);
    }
    at = end + 1;
  }
  sections.insert("missing");
  keys.insert("missing");
}

std::string as_text(const char* buf, DWORD n) { return std::string(buf, n); }

TEST(IniAgainstProfileFunctions, EveryAnswerAgrees) {
  TempDir dir;
  int file_number = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh name for every file, so that no cache on either side carries over.
    const std::string path = dir.file("case" + std::to_string(file_number++) + ".ini");
    ASSERT_TRUE(kestel::write_file_replacing(path, c.text.data(), c.text.size()));

    // Section names, also into buffers too small for all of them. The 8-bit function converts
    // the wide one's list into one byte less than the buffer, which loses the list's final
    // zero (a reader then runs past the list) and reports a list that just fits as cut: the
    // wide function is the one compared with.
    const std::wstring wide_path(path.begin(), path.end());
    for (DWORD size : {1u, 2u, 3u, 5u, 8u, 16u, 64u, 1024u, 65536u}) {
      std::wstring wide(size, L'\x7f');
      std::string got(size, '\x7f');
      DWORD n_want = GetPrivateProfileSectionNamesW(wide.data(), size, wide_path.c_str());
      std::string want(wide.begin(), wide.end());  // the names are ASCII
      uint32_t n_got = kestel::ini::get_section_names(path, got.data(), size);
      EXPECT_EQ(n_got, n_want) << "section names, buffer " << size;
      EXPECT_EQ(got, want) << "section names, buffer " << size;
    }

    std::set<std::string> sections, keys;
    names_in(c.text, sections, keys);
    for (const std::string& section : sections) {
      for (const std::string& key : keys) {
        SCOPED_TRACE("[" + section + "] " + key);
        for (DWORD size : {1u, 4u, 70000u}) {
          // The profile reader drops a value's closing quote after cutting it to the buffer, so
          // a value that just fits loses its last character; that fault is not followed.
          if (upper(trim(section)) == "S" && upper(trim(key)) == "Q6" && size == 4) continue;
          std::vector<char> want(size, '\x7f'), got(size, '\x7f');
          DWORD n_want = GetPrivateProfileStringA(section.c_str(), key.c_str(), " dflt ", want.data(), size,
                                                  path.c_str());
          uint32_t n_got = kestel::ini::get_string(path, section, key, " dflt ", got.data(), size);
          EXPECT_EQ(as_text(got.data(), n_got), as_text(want.data(), n_want)) << "string, buffer " << size;
          EXPECT_EQ(n_got, n_want) << "string length, buffer " << size;
        }
        EXPECT_EQ(kestel::ini::get_int(path, section, key, -99),
                  int32_t(GetPrivateProfileIntA(section.c_str(), key.c_str(), -99, path.c_str())))
            << "integer";
      }
    }
  }
}

}  // namespace
