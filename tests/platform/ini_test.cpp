#include "files/ini_write.h"
#include "platform/ini.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "file_text.h"
#include "testing/temp_dir.h"

using namespace kestel;

namespace {

const char* const kSample =
    "; archive descriptions\r\n"
    "[Main]\r\n"
    "Path = /home/u/games  \r\n"
    "  Width=640\r\n"
    "Empty=\r\n"
    "Mixed=12abc\r\n"
    "Neg=-7\r\n"
    "Word=Bottom\r\n"
    "Quoted=\"  two words \"\r\n"
    "Single='x'\r\n"
    "Unmatched=\"x'\r\n"
    ";Hidden=1\r\n"
    "width=999\r\n"
    "[  Other Section ]\r\n"
    "Key=other\r\n"
    "[main]\r\n"
    "Late=never seen\r\n";

}  // namespace

struct StringCase {
  const char* section;
  const char* key;
  const char* def;
  uint32_t size;
  const char* want;
};

TEST(Ini, StringReadsFollowTheWindowsRules) {
  TempDir t;
  const std::string path = t.file("a.ini");
  put(path, kSample);
  const StringCase cases[] = {
      {"Main", "Path", "d", 260, "/home/u/games"},  // blanks around the value trimmed
      {"MAIN", "path", "d", 260, "/home/u/games"},  // names compared without case
      {"main", "WIDTH", "d", 260, "640"},            // the first of two equal keys wins
      {"Main", "Path", "d", 6, "/home"},             // value cut to the buffer
      {"Main", "Empty", "dflt", 260, ""},            // present and empty is not the default
      {"Main", "Missing", "dflt", 260, "dflt"},      // absent key gives the default
      {"Main", "Hidden", "dflt", 260, "dflt"},       // ';' starts a comment line
      {"Main", "Late", "dflt", 260, "dflt"},         // a repeated section is not searched
      {"Other Section", "key", "d", 260, "other"},   // blanks inside brackets trimmed
      {"None", "Path", "x", 260, "x"},
      {"Main", "Quoted", "d", 260, "  two words "},  // one pair of matching quotes dropped
      {"Main", "Single", "d", 260, "x"},
      {"Main", "Unmatched", "d", 260, "\"x'"},
  };
  for (const StringCase& c : cases) {
    char buf[300];
    memset(buf, '#', sizeof buf);
    uint32_t n = ini::get_string(path, c.section, c.key, c.def, buf, c.size);
    EXPECT_STREQ(buf, c.want) << c.section << "/" << c.key;
    EXPECT_EQ(n, strlen(c.want)) << c.section << "/" << c.key;
    EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
  }
}

TEST(Ini, IntegerReadsStopAtTheFirstNonDigit) {
  TempDir t;
  const std::string path = t.file("a.ini");
  put(path, kSample);
  EXPECT_EQ(ini::get_int(path, "Main", "Width", 5), 640);
  EXPECT_EQ(ini::get_int(path, "Main", "Mixed", 5), 12);
  EXPECT_EQ(ini::get_int(path, "Main", "Neg", 5), -7);
  EXPECT_EQ(ini::get_int(path, "Main", "Word", 5), 0);   // no digits reads 0
  EXPECT_EQ(ini::get_int(path, "Main", "Empty", 5), 5);  // present and empty reads as absent
  EXPECT_EQ(ini::get_int(path, "Main", "Missing", 5), 5);

  struct { const char* text; int32_t want; } parse[] = {
      {"42", 42}, {"-0", 0}, {"--1", 0}, {"-", 0}, {"+5", 5}, {"7 8", 7},
      {"2147483647", 2147483647}, {"-2147483636", -2147483636}, {"4294967295", -1},
      {"0x1F", 31}, {"-0x10", -16}, {"0o17", 15}, {"0b101", 5}, {"0x", 0}, {"08", 8}, {"0b2", 0},
  };
  for (auto& p : parse) EXPECT_EQ(ini::parse_int(p.text), p.want) << p.text;
}

TEST(Ini, SectionNamesFillABoundedBuffer) {
  TempDir t;
  const std::string path = t.file("a.ini");
  put(path, "[ab]\n[cd]\nx=1\n[efgh]\n");
  char buf[16];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ini::get_section_names(path, buf, 16), 11u);
  EXPECT_EQ(std::string(buf, 12), std::string("ab\0cd\0efgh\0\0", 12));

  // Room for "ab", "cd" and the final zero only: "efgh" is not seen, nothing past 8 written.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ini::get_section_names(path, buf, 8), 6u);
  EXPECT_EQ(std::string(buf, 7), std::string("ab\0cd\0\0", 7));
  EXPECT_EQ(buf[8], '#');

  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ini::get_section_names(t.file("missing.ini"), buf, 16), 0u);
  EXPECT_EQ(buf[0], 0);
}

TEST(Ini, MissingFileReadsAsEmpty) {
  TempDir t;
  EXPECT_EQ(ini::get_string(t.file("none.ini"), "Main", "Path", "here"), "here");
  EXPECT_EQ(ini::get_int(t.file("none.ini"), "Main", "Width", 135), 135);
  EXPECT_TRUE(ini::load(t.file("none.ini"))->section_names().empty());
}

TEST(Ini, WritingKeepsEveryOtherLine) {
  TempDir t;
  const std::string path = t.file("a.ini");
  put(path, "; keep me\r\n[Main]\r\nWidth=1\r\nOther = x \r\n\r\n[Next]\r\nA=1\r\n");
  ASSERT_TRUE(ini::write_int(path, "main", "WIDTH", 450));    // replaced in place
  ASSERT_TRUE(ini::write_string(path, "Main", "Left", "-3"));  // added to its section
  ASSERT_TRUE(ini::write_string(path, "New", "K", "v"));       // section created
  EXPECT_EQ(get(path),
            "; keep me\r\n[Main]\r\nWIDTH=450\r\nOther = x \r\nLeft=-3\r\n\r\n[Next]\r\nA=1\r\n"
            "[New]\r\nK=v\r\n");
  EXPECT_EQ(ini::get_int(path, "Main", "Width", 0), 450);
  EXPECT_EQ(ini::get_string(path, "Main", "Other"), "x");
}

TEST(Ini, WritingCreatesTheFileAndAChangedFileTakesEffect) {
  TempDir t;
  const std::string path = t.file("Kestel.ini");
  ASSERT_TRUE(ini::write_int(path, "Main", "CorvelWidth", 135));
  EXPECT_EQ(get(path), "[Main]\nCorvelWidth=135\n");
  EXPECT_EQ(ini::get_int(path, "Main", "CorvelWidth", 0), 135);
  // Changed behind the cache's back: the next read sees it.
  put(path, "[Main]\nCorvelWidth=200000\n");
  EXPECT_EQ(ini::get_int(path, "Main", "CorvelWidth", 0), 200000);
  EXPECT_FALSE(ini::write_int(t.file("no/dir/x.ini"), "Main", "A", 1));
}

TEST(Ini, ManyKeysOfALargeFileParseItOnce) {
  TempDir t;
  const std::string path = t.file("big.ini");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "[Fmt" + std::to_string(i) + "]\nHeader=n4\nCount=" + std::to_string(i) + "\n";
  put(path, text);
  auto first = ini::load(path);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(ini::get_int(path, "fmt" + std::to_string(i), "count", -1), i);
  EXPECT_EQ(ini::load(path), first);  // the same parsed document served every call
}
