/*
 * Checks text conversion between UTF-8 and the Cyrillic code pages by round trips, known bytes and
 * inputs that must fail, along with the character count that the round trip relies on.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using kestel::convert_codepage;

TEST(Codepage, CyrillicRoundTripsThroughCp866AndCp1251) {
  const std::string utf8 = "Распаковщик ресурсов, ЁЖ ёж";
  for (const char* cp : {"CP866", "CP1251"}) {
    auto narrow = convert_codepage(utf8, "UTF-8", cp);
    // The result is dereferenced below, so a failed conversion has to end the test here.
    ASSERT_TRUE(narrow) << cp;
    EXPECT_EQ(narrow->size(), kestel::utf8_length(utf8)) << cp;  // one byte per character
    auto back = convert_codepage(*narrow, cp, "UTF-8");
    ASSERT_TRUE(back) << cp;
    EXPECT_EQ(*back, utf8) << cp;
  }
}

TEST(Codepage, KnownBytesOfCp866) {
  // 0x80 is А, 0xA0 is а, 0xE0 is р in code page 866.
  auto s = convert_codepage("\x80\xA0\xE0", "CP866", "UTF-8");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "Аар");
}

TEST(Codepage, FailuresAreReported) {
  EXPECT_FALSE(convert_codepage("abc", "NO-SUCH-CODEPAGE", "UTF-8"));
  // These are the first two bytes of the three-byte sequence E2 82 AC.
  EXPECT_FALSE(convert_codepage("\xE2\x82", "UTF-8", "CP866"));  // cut UTF-8 sequence
  EXPECT_FALSE(convert_codepage("€", "UTF-8", "CP866"));         // no such character
  // The lossy form puts one question mark for the whole character, not one for each of its three
  // UTF-8 bytes.
  EXPECT_EQ(kestel::convert_codepage_lossy("a€b", "UTF-8", "CP866"), "a?b");
}

TEST(Codepage, Utf8LengthCountsCharacters) {
  EXPECT_EQ(kestel::utf8_length(""), 0u);
  EXPECT_EQ(kestel::utf8_length("abc"), 3u);
  EXPECT_EQ(kestel::utf8_length("Ёж"), 2u);
}
